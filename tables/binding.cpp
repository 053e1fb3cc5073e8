// Tables layer: binding an instance to the table of its selection.
//
// The work is split between the threads. resolve() does everything heavy on
// the main thread: it forms the key, looks it up, builds a missing table from
// the buffer and stores it, or reads a cached table's refreshed points, and
// leaves the result with its table reference in a table_binding record.
// apply() is the binding proper: pointer exchanges, the re-applied
// frequency, the position carry and the phase offset; it is all the audio
// thread does. A chain build (audio stopped) runs both on the main thread.
//
// The buffer window is index `buffer_offset` of the interleaved samples, one
// frame per point. Points whose sample lies past the data read as 0; a window
// that starts at or past the end falls back to default_table. A refresh
// counts its points again by the same rules, so a window that runs to the end
// of a buffer takes the length the buffer has now. A fall-back keeps the
// requested name and says why once per request (tables/fall_back.h).
#include "tables/binding.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <utility>

#include "dsp/lookup.h"
#include "dsp/params.h"
#include "records/shared.h"
#include "records/symbols.h"
#include "tables/bandlimit.h"
#include "tables/cache.h"
#include "tables/cubic.h"
#include "tables/fall_back.h"
#include "tables/handover.h"
#include "tables/wavetable.h"

namespace {

constexpr size_t key_text_capacity = 512;

struct selection {
    symbol* name;
    int64_t offset;
    int64_t size;
    bool copies;  // the instance plays band-limited copies
    bool cubic;   // the instance plays in the 4-point form
};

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
// null when it was opened but gave no data; missing() says why.
class buffer_reader {
public:
    explicit buffer_reader(symbol* name) {
        object* b = symbol_getthing(name);
        if (b == nullptr) return;
        if (object_classname(b) != sym_buffer_class) {
            missing_.why = fall_back::cause::not_a_buffer;
            missing_.class_name = object_classname(b);
            return;
        }
        missing_.why = fall_back::cause::busy;
        if (buffer_edit_begin(b) != 0) return;
        data_.buffer = b;
        missing_.why = fall_back::cause::no_samples;
        buffer_info info{};
        if (buffer_getinfo(b, &info) != 0 || info.b_samples == nullptr) return;
        if (info.b_frames < 0 || info.b_nchans < 1) return;
        data_.samples = info.b_samples;
        data_.frames = info.b_frames;
        data_.channels = info.b_nchans;
        data_.total = data_.frames * data_.channels;
        missing_.why = fall_back::cause::none;
    }
    ~buffer_reader() {
        if (data_.buffer != nullptr) buffer_edit_end(data_.buffer, 1);
    }
    buffer_reader(const buffer_reader&) = delete;
    buffer_reader& operator=(const buffer_reader&) = delete;

    bool has_samples() const { return data_.samples != nullptr; }
    // The host was changing the buffer: it may be readable at a later call.
    bool busy() const { return missing_.why == fall_back::cause::busy; }
    const open_buffer& data() const { return data_; }
    const fall_back& missing() const { return missing_; }

private:
    open_buffer data_;
    fall_back missing_{fall_back::cause::no_buffer};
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
// 512; above 0, that many. 0, with the cause in *why, when no table can be
// made of the window.
int32_t point_count(const open_buffer& b, const selection& sel, fall_back* why) {
    if (!window_starts_inside(b, sel.offset)) {
        *why = fall_back{fall_back::cause::window_outside, sel.offset, b.total};
        return 0;
    }
    int64_t n = sel.size;
    if (sel.size < 0) {
        n = window_frames_to_end(b, sel.offset);
    } else if (sel.size == 0) {
        n = b.frames >= 513 ? 513 : 512;
    }
    if (n > INT32_MAX) {
        *why = fall_back{fall_back::cause::too_many_points, 0, 0, n};
        return 0;
    }
    return static_cast<int32_t>(n);
}

fall_back out_of_memory(int64_t points) {
    return fall_back{fall_back::cause::no_memory, 0, 0, points};
}

// Builds the selection's table from the open buffer and stores it in the
// cache; null, with the cause in *why, to fall back.
wavetable* build_and_store(symbol* key, const selection& sel, const buffer_reader& reader,
                           fall_back* why) {
    if (!reader.has_samples()) {
        *why = reader.missing();
        return nullptr;
    }
    const open_buffer& b = reader.data();
    const int32_t n = point_count(b, sel, why);
    if (n == 0) return nullptr;
    wavetable* t =
        wavetable_from_samples(b.samples + sel.offset, n, b.channels, b.total - sel.offset);
    if (t != nullptr && table_cache != nullptr && hashtab_store(table_cache, key, t) == 0) {
        return table_acquire(key);
    }
    wavetable_free(t);
    *why = out_of_memory(n);
    return nullptr;
}

// Reads refreshed points for the cached table into the binding, counted
// again by the rules of a new table. A buffer that cannot be read leaves the
// points as they were, and so does memory that runs out (said in *why).
// False, with the cause in *why, when no table can be made of the window any
// more (it now starts past the end of a shrunk buffer): the caller falls
// back, as a build of the same selection would.
bool read_refresh(const selection& sel, const buffer_reader& reader, table_binding* out,
                  fall_back* why) {
    if (!reader.has_samples()) return true;
    const open_buffer& b = reader.data();
    const int32_t n = point_count(b, sel, why);
    if (n == 0) return false;
    const int32_t size = wavetable_size_for_count(n);
    out->points = wavetable_points_from_samples(size, b.samples + sel.offset, b.channels,
                                                b.total - sel.offset);
    if (out->points == nullptr) {
        *why = fall_back{fall_back::cause::no_memory_to_refresh, 0, 0, size};
        return true;
    }
    // Refreshes are numbered on this thread, so the latest read wins even
    // when audio threads bind two of them in another order.
    static uint64_t last_stamp = 0;
    out->points->stamp = ++last_stamp;
    return true;
}

// A buffer table that an instance with antialias holds gets its copies, and
// any table that an instance plays in cubic its 4-point records.
void hold(table_binding* out, symbol* key, wavetable* t, bool copies, bool cubic) {
    out->key = key;
    out->table = t;
    if (copies && key != no_buffer_symbol()) wavetable_add_copies(t);
    if (cubic) wavetable_add_cubic(t);
}

void hold_fall_back(table_binding* out, const selection& sel) {
    out->restart = true;
    symbol* key = no_buffer_symbol();
    hold(out, key, table_acquire(key), false, sel.cubic);
}

enum class resolved { ready, busy };

// The heavy half of a binding, main thread: fills out (cleared by the
// caller) with the table for the selection and its reference. busy, with
// nothing held, when the buffer must be read and the host is changing it
// while retry_when_busy is set: the request is then prepared again later
// instead of falling back for good.
resolved resolve(const selection& sel, bool reload, bool retry_when_busy, table_binding* out,
                 fall_back* why) {
    symbol* key = table_key_for(sel.name, sel.offset, sel.size);
    if (key == nullptr) {
        *why = out_of_memory(0);
        hold_fall_back(out, sel);
        return resolved::ready;
    }
    wavetable* t = table_acquire(key);
    const bool found = t != nullptr;
    if (key == no_buffer_symbol() || (found && !reload)) {
        // Nothing to read: the cached table as it is, or no default table.
        if (found) {
            hold(out, key, t, sel.copies, sel.cubic);
        } else {
            hold_fall_back(out, sel);
        }
        return resolved::ready;
    }
    buffer_reader reader(sel.name);
    if (reader.busy() && retry_when_busy) {
        if (found) table_release(key);
        return resolved::busy;
    }
    if (found) {
        if (read_refresh(sel, reader, out, why)) {
            // Copies and records go with the points they come from, swapped
            // in together.
            table_points* p = out->points;
            const table_points* now = wavetable_current(t);
            if (p != nullptr && (sel.copies || table_points_copies(now) != nullptr)) {
                p->copies = bandlimit_build(p->points, p->size, 2);
            }
            if (p != nullptr && (sel.cubic || table_points_cubic(now) != nullptr)) {
                p->cubic = cubic_records_build(p->points, p->size);
            }
            hold(out, key, t, sel.copies && p == nullptr, sel.cubic && p == nullptr);
            return resolved::ready;
        }
        table_release(key);
    } else if (wavetable* built = build_and_store(key, sel, reader, why)) {
        hold(out, key, built, sel.copies, sel.cubic);
        return resolved::ready;
    }
    hold_fall_back(out, sel);
    return resolved::ready;
}

// The instance's parameters fitted to the points p of its table, as a
// binding leaves them: the frequency re-applied, the position carried into
// p (or restarted) and the phase offset recomputed. Under the cache guard.
void fit(oscillator* x, const table_points* p, bool restart) {
    frequency_apply(x, p, shared_load(x->frequency));
    if (restart || p == nullptr) {
        shared_store(x->position, 0.0);
    } else {
        shared_store(x->position, position_carry(shared_load(x->position), p));
    }
    if (p != nullptr) shared_store(x->phase_offset, p->size_real * shared_load(x->phase));
    shared_store(x->fitted_size, p != nullptr ? p->size : int32_t{0});
}

// Brings t's own fields up to its current points. Audio threads may install
// into t at the same moment: the one holding `mirroring` writes, and looks
// again once it let go, so the last install is written whoever made it, and
// no one waits for another.
void mirror_current(wavetable* t) {
    std::atomic_ref<int32_t> mirroring(t->mirroring);
    while (mirroring.exchange(1) == 0) {
        const table_points* p = shared_load(t->current, std::memory_order_seq_cst);
        wavetable_mirror(t, p);
        mirroring.store(0);
        if (shared_load(t->current, std::memory_order_seq_cst) == p) return;
    }
}

// Installs b's refreshed points into the shared table t when they come from
// a later refresh than the table's, and b takes the points they replace.
// Instances sharing t may bind at the same moment on different audio
// threads; each swap is one compare-exchange, so every reader sees one whole
// set. The other holders fit themselves to a new count at their next call
// (osc_refit).
void take_refresh(wavetable* t, table_binding* b) {
    table_points* now = shared_load(t->current, std::memory_order_acquire);
    while (b->points->stamp > now->stamp) {
        if (std::atomic_ref<table_points*>(t->current).compare_exchange_weak(now, b->points)) {
            b->points = now;
            b->points_replaced = true;
            mirror_current(t);
            return;
        }
    }
}

// The binding proper, under the cache guard: the instance takes the table b
// holds, and b takes what the instance gives up (its previous reference and,
// for a refresh, the replaced points). Bounded work, no allocation: the audio
// thread runs it.
void apply(oscillator* x, table_binding* b) {
    symbol* previous_key = shared_load(x->table_key);
    wavetable* previous = shared_load(x->table);
    wavetable* t = b->table;
    shared_store(x->table_key, b->key);
    shared_store(x->table, t);
    if (b->points != nullptr && t != nullptr) take_refresh(t, b);
    b->key = previous_key;
    b->table = previous;
    fit(x, wavetable_current(t), b->restart);
}

// Main thread, no routine of x running: x takes b as the audio thread would.
void apply_here(oscillator* x, table_binding* b) {
    {
        cache_guard guard(cache_guard::wait);
        apply(x, b);
    }
    binding_release_contents(b);
}

// A prepared binding its instance will not take: a newer request replaced
// it, or the instance leaves. A refresh it brings is for every holder of the
// table, so while others hold it the refresh waits on the table (the later
// read of two) for the next holder's call; the record lets go of its
// reference either way.
void let_go(table_binding* b) {
    if (b == nullptr) return;
    wavetable* t = b->table;
    if (b->points == nullptr || t == nullptr || t->refcount < 2) {
        binding_dispose(b);
        return;
    }
    table_release(b->key);
    b->key = nullptr;
    table_binding* there = shared_exchange(t->refresh, static_cast<table_binding*>(nullptr));
    if (there != nullptr && there->points->stamp > b->points->stamp) std::swap(there, b);
    binding_dispose(there);
    shared_store(t->refresh, b, std::memory_order_release);
}

selection current_selection(const oscillator* x) {
    return selection{x->buffer, x->buffer_offset, x->buffer_sizeinsamps,
                     shared_load(x->antialias) != 0, shared_load(x->interpolation) == sym_cubic};
}

// Prepared bindings and what became of them (binding_counts_now).
struct binding_tally {
    std::atomic<uint64_t> published{0};
    std::atomic<uint64_t> taken{0};
    std::atomic<uint64_t> replaced{0};
    std::atomic<uint64_t> dropped{0};
};
binding_tally counts;

// b, counted in tally when it is a record that was never taken.
table_binding* counted(table_binding* b, std::atomic<uint64_t>& tally) {
    if (b != nullptr) tally.fetch_add(1, std::memory_order_relaxed);
    return b;
}

// Requests that met a busy buffer, prepared again at the next main turn.
oscillator* waiting_first = nullptr;

void start_waiting(oscillator* x) {
    if (x->waiting != 0) return;
    x->waiting = 1;
    x->waiting_next = waiting_first;
    waiting_first = x;
}

void stop_waiting(oscillator* x) {
    if (x->waiting == 0) return;
    for (oscillator** at = &waiting_first; *at != nullptr; at = &(*at)->waiting_next) {
        if (*at == x) {
            *at = x->waiting_next;
            break;
        }
    }
    x->waiting = 0;
    x->waiting_next = nullptr;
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
    x->buffer = name;
    if (shared_load(x->dsp_active) == 0) return;
    // The chain is being built: no routine runs, so all of it happens here.
    // What the audio thread gave up goes first, as before a prepared binding:
    // a table only a given-up binding still holds is not the selection's.
    binding_collect();
    // A binding prepared and not taken yet is taken as a vector would have
    // taken it, so that the refresh it brings is heard. It is the current
    // selection's (requests in the chain replace it); only a fall-back is
    // tried again, as every chain build tries one.
    stop_waiting(x);
    if (table_binding* pending = counted(
            shared_exchange(x->prepared, static_cast<table_binding*>(nullptr)), counts.dropped)) {
        const bool fell_back = pending->restart;
        apply_here(x, pending);
        binding_dispose(pending);
        if (!fell_back) return;
    }
    const bool reload = shared_exchange(x->reload_pending, int8_t{0}) != 0;
    table_binding b{};
    fall_back why;
    const selection sel = current_selection(x);
    resolve(sel, reload, false, &b, &why);
    fall_back_report(x, sel.name, why);
    apply_here(x, &b);
}

void osc_prepare(oscillator* x) {
    if (shared_load(x->dsp_active) == 0) return;
    binding_collect();
    table_binding* b = binding_new();
    const bool reload = shared_exchange(x->reload_pending, int8_t{0}) != 0;
    const selection sel = current_selection(x);
    fall_back why;
    if (b == nullptr || resolve(sel, reload, true, b, &why) == resolved::busy) {
        // Kept for the next turn; an older record is superseded all the same.
        if (reload) shared_store(x->reload_pending, int8_t{1});
        binding_dispose(b);
        let_go(counted(shared_exchange(x->prepared, static_cast<table_binding*>(nullptr)),
                       counts.replaced));
        start_waiting(x);
        return;
    }
    stop_waiting(x);
    fall_back_report(x, sel.name, why);
    counts.published.fetch_add(1, std::memory_order_relaxed);
    let_go(counted(shared_exchange(x->prepared, b, std::memory_order_acq_rel), counts.replaced));
}

table_binding* osc_bind_pending_kept(oscillator* x) {
    cache_guard guard(cache_guard::try_only);
    if (!guard.held()) return nullptr;
    table_binding* b =
        shared_exchange(x->prepared, static_cast<table_binding*>(nullptr), std::memory_order_acq_rel);
    if (b == nullptr) return nullptr;
    apply(x, b);
    counts.taken.fetch_add(1, std::memory_order_relaxed);
    return b;
}

void osc_bind_pending(oscillator* x) {
    if (table_binding* b = osc_bind_pending_kept(x)) binding_retire(b);
}

void osc_refit(oscillator* x) {
    cache_guard guard(cache_guard::try_only);
    if (!guard.held()) return;
    wavetable* t = shared_load(x->table);
    if (t == nullptr) return;
    if (table_binding* b = shared_exchange(t->refresh, static_cast<table_binding*>(nullptr),
                                           std::memory_order_acq_rel)) {
        take_refresh(t, b);
        binding_retire(b);
    }
    const table_points* p = wavetable_current(t);
    if (p->size != shared_load(x->fitted_size)) fit(x, p, false);
}

void osc_drop_pending(oscillator* x) {
    stop_waiting(x);
    let_go(counted(shared_exchange(x->prepared, static_cast<table_binding*>(nullptr)),
                   counts.dropped));
}

binding_counts binding_counts_now() {
    return {counts.published.load(std::memory_order_relaxed),
            counts.taken.load(std::memory_order_relaxed),
            counts.replaced.load(std::memory_order_relaxed),
            counts.dropped.load(std::memory_order_relaxed)};
}

void table_turn(void*) {
    binding_collect();
    // Detached first: a request that meets a busy buffer again waits anew.
    oscillator* x = waiting_first;
    waiting_first = nullptr;
    while (x != nullptr) {
        oscillator* next = x->waiting_next;
        x->waiting = 0;
        x->waiting_next = nullptr;
        osc_prepare(x);
        x = next;
    }
}
