// Binding an instance to the table of its selection.
//
// A binding runs whole under the cache guard: on the main thread (chain build,
// deferred handler) it waits for the guard; on the audio thread it only tries
// it and, when it is busy, leaves `rebind_pending` set so that a later routine
// call binds. It consumes both flags before it copies the selection request,
// so a request that arrives meanwhile raises them again and is bound later.
//
// The buffer window is index `buffer_offset` of the interleaved samples, one
// frame per point. Points whose sample lies past the data read as 0; a window
// that starts at or past the end falls back to default_table. Failures are
// silent: the instance plays default_table and keeps the requested name.
#include "tables/binding.h"

#include <cinttypes>
#include <climits>

#include "dsp/lookup.h"
#include "dsp/params.h"
#include "object/module.h"
#include "object/shared.h"
#include "tables/cache.h"
#include "tables/request.h"
#include "tables/wavetable.h"

namespace {

constexpr size_t key_text_capacity = 512;

// A buffer's samples while it is open for reading.
struct open_buffer {
    object* buffer = nullptr;
    const float* samples = nullptr;
    int64_t total = 0;     // frames * channels
    int64_t frames = 0;
    int32_t channels = 0;
};

// The "buffer~" bound to name, if any, between buffer_edit_begin and
// buffer_edit_end. `buffer` is null when it could not be opened; `samples`
// null when it was opened but gave no data.
class buffer_reader {
public:
    explicit buffer_reader(symbol* name) {
        object* b = symbol_getthing(name);
        if (b == nullptr || object_classname(b) != sym_buffer_class) return;
        if (buffer_edit_begin(b) != 0) {
            busy_ = true;
            return;
        }
        data_.buffer = b;
        buffer_info info{};
        if (buffer_getinfo(b, &info) != 0 || info.b_samples == nullptr) return;
        if (info.b_frames < 0 || info.b_nchans < 1) return;
        data_.samples = info.b_samples;
        data_.frames = info.b_frames;
        data_.channels = info.b_nchans;
        data_.total = data_.frames * data_.channels;
    }
    ~buffer_reader() {
        if (data_.buffer != nullptr) buffer_edit_end(data_.buffer, 1);
    }
    buffer_reader(const buffer_reader&) = delete;
    buffer_reader& operator=(const buffer_reader&) = delete;

    bool has_samples() const { return data_.samples != nullptr; }
    // The host was changing the buffer: it may be readable at a later call.
    bool busy() const { return busy_; }
    const open_buffer& data() const { return data_; }

private:
    open_buffer data_;
    bool busy_ = false;
};

// Whether offset starts inside the data (negative offsets never do).
bool window_starts_inside(const open_buffer& b, int64_t offset) {
    return offset >= 0 && offset < b.total;
}

// Frames left in the channel that offset starts in, from offset on. The
// offset counts interleaved samples, so it may start in any channel.
int64_t window_frames_to_end(const open_buffer& b, int64_t offset) {
    return (b.total - offset + b.channels - 1) / b.channels;
}

// Point count for a requested size: below 0, to the end of the channel; 0, 513
// (512 points plus a guard from the buffer) when it has that many frames, else
// 512; above 0, that many. 0 when no table can be made.
int32_t point_count(const open_buffer& b, int64_t offset, int64_t requested) {
    int64_t n = requested;
    if (requested < 0) {
        n = window_frames_to_end(b, offset);
    } else if (requested == 0) {
        n = b.frames >= 513 ? 513 : 512;
    }
    if (n < 1 || n > INT32_MAX) return 0;
    return static_cast<int32_t>(n);
}

// Builds the selection's table from the open buffer and stores it in the
// cache; null to fall back. Caller holds the guard.
wavetable* build_and_store(symbol* key, const selection& sel, const buffer_reader& reader) {
    if (!reader.has_samples()) return nullptr;
    const open_buffer& b = reader.data();
    if (!window_starts_inside(b, sel.offset)) return nullptr;
    const int32_t n = point_count(b, sel.offset, sel.size);
    if (n == 0) return nullptr;
    wavetable* t =
        wavetable_from_samples(b.samples + sel.offset, n, b.channels, b.total - sel.offset);
    if (t == nullptr) return nullptr;
    if (table_cache == nullptr || hashtab_store(table_cache, key, t) != 0) {
        wavetable_free(t);
        return nullptr;
    }
    return table_acquire(key);
}

// Rewrites the cached table under key from the buffer's current samples. A
// buffer that cannot be read leaves the points as they were. False when the
// window now starts past the end of a shrunk buffer: the caller falls back,
// as a build of the same selection would.
bool refresh(symbol* key, const selection& sel, const buffer_reader& reader) {
    if (!reader.has_samples()) return true;
    const open_buffer& b = reader.data();
    if (!window_starts_inside(b, sel.offset)) return false;
    wavetable_refill(key, b.samples + sel.offset, b.channels, b.total - sel.offset);
    return true;
}

// Brings the instance into line with table t, now referenced under key.
void finish(oscillator* x, symbol* key, wavetable* t, symbol* previous) {
    shared_store(x->table_key, key);
    shared_store(x->table, t);
    frequency_apply(x, t, shared_load(x->frequency));
    table_release(previous);
    shared_store(x->position, position_carry(shared_load(x->position), t));
    shared_store(x->phase_offset, t->size_real * shared_load(x->phase));
}

void fall_back(oscillator* x, symbol* previous) {
    symbol* none = no_buffer_symbol();
    shared_store(x->table_key, none);
    wavetable* d = table_acquire(none);
    shared_store(x->table, d);
    table_release(previous);
    shared_store(x->position, 0.0);
    frequency_apply(x, d, shared_load(x->frequency));
    if (d != nullptr) shared_store(x->phase_offset, d->size_real * shared_load(x->phase));
}

// The binding proper, once the guard is held, the flags consumed and the
// request copied. False, with nothing changed, when the buffer must be read
// and the host is changing it while retry_when_busy is set (the audio
// thread): the request is then bound at a later call instead of falling back
// for good.
bool bind_selection(oscillator* x, const selection& sel, bool reload, symbol* previous,
                    bool retry_when_busy) {
    symbol* key = table_key_for(sel.name, sel.offset, sel.size);
    if (key == nullptr) {
        fall_back(x, previous);
        return true;
    }
    wavetable* t = table_acquire(key);
    const bool found = t != nullptr;
    if (key == no_buffer_symbol() || (found && !reload)) {
        // Nothing to read: the cached table as it is, or no default table.
        if (found) {
            finish(x, key, t, previous);
        } else {
            fall_back(x, previous);
        }
        return true;
    }
    wavetable* bound = nullptr;  // null: fall back
    {
        buffer_reader reader(sel.name);
        if (reader.busy() && retry_when_busy) {
            if (found) table_release(key);
            return false;
        }
        if (found) {
            bound = refresh(key, sel, reader) ? t : nullptr;
        } else {
            bound = build_and_store(key, sel, reader);
        }
    }
    if (bound != nullptr) {
        finish(x, key, bound, previous);
    } else {
        fall_back(x, previous);
        if (found) table_release(key);
    }
    return true;
}

// Raises the flags a binding consumed, for a later call to bind.
void keep_pending(oscillator* x, bool reload) {
    if (reload) shared_store(x->reload_pending, 1, std::memory_order_seq_cst);
    shared_store(x->rebind_pending, 1, std::memory_order_seq_cst);
}

int write_key_text(char* text, size_t capacity, symbol* name, int64_t offset, int64_t size) {
    return snprintf_zero(text, capacity, "%s_%" PRId64 "_%" PRId64 "_%" PRId64, name->s_name,
                         offset, size, int64_t{0});
}

}  // namespace

symbol* table_key_for(symbol* name, int64_t offset, int64_t size) {
    if (name == nullptr || name == no_buffer_symbol()) return no_buffer_symbol();
    char text[key_text_capacity];
    const int length = write_key_text(text, sizeof text, name, offset, size);
    if (length < 0) return nullptr;
    if (static_cast<size_t>(length) < sizeof text) return gensym(text);
    // A long name: the key is never truncated, or two windows could share it.
    const int64_t bytes = int64_t{length} + 1;
    auto* long_text = static_cast<char*>(sysmem_newptr(bytes));
    if (long_text == nullptr) return nullptr;
    write_key_text(long_text, static_cast<size_t>(bytes), name, offset, size);
    symbol* key = gensym(long_text);
    sysmem_freeptr(long_text);
    return key;
}

void osc_bind(oscillator* x, symbol* name) {
    // The main thread writes the request record; only a changed name is
    // stored, so a chain build that passes `buffer` itself writes nothing.
    if (shared_load(x->buffer) != name) request_write_name(x, name);
    if (shared_load(x->dsp_active) == 0) return;
    cache_guard guard(cache_guard::wait);
    // table_key changes only under the guard.
    symbol* previous = shared_load(x->table_key);
    shared_exchange(x->rebind_pending, 0);
    const bool reload = shared_exchange(x->reload_pending, 0) != 0;
    const selection sel{name, shared_load(x->buffer_offset), shared_load(x->buffer_sizeinsamps)};
    bind_selection(x, sel, reload, previous, false);
}

void osc_bind_pending(oscillator* x) {
    if (shared_load(x->dsp_active) == 0) return;
    cache_guard guard(cache_guard::try_only);
    if (!guard.held()) return;
    symbol* previous = shared_load(x->table_key);
    shared_exchange(x->rebind_pending, 0);
    const bool reload = shared_exchange(x->reload_pending, 0) != 0;
    selection sel{};
    if (!selection_read(x, &sel)) {
        // Torn by a request being written: bind it at a later call.
        keep_pending(x, reload);
        return;
    }
    if (!bind_selection(x, sel, reload, previous, true)) keep_pending(x, reload);
}
