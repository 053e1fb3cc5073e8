// The audio threads (the audio thread and the workers that share its
// vectors) allocate, free, lock and wait for nothing while the chain runs,
// through every kind of selection change: bindings to new windows
// of 512, 16384 and 2^20 points, refreshes, the last release of a table,
// returns to the cosine table, resets, parameter changes, and a buffer
// replaced and freed; and through the playback modes: band-limited copies
// swapped in, mixed across speeds and refreshed, and cubic interpolation, in
// every routine; and with crossfades running.
//
// This program interposes the allocator (malloc, calloc, realloc, free, the
// aligned forms, operator new and delete), mmap and munmap, and the mutex
// and condition-variable waits. A call counts when it is made on one of the
// host's audio threads while a lock-step run is in progress: the run's
// vectors, and the host's own hand-over of the run to those threads and back,
// which takes no lock either. Each case runs on one thread and on eight.
// Under AddressSanitizer its allocator reports through its hooks instead,
// since its own malloc must stay in place.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "records/fade.h"
#include "records/oscillator.h"
#include "tables/wavetable.h"
#include "tests/host/probe.h"
#include "tests/support/atoms.h"
#include "tests/support/module_env.h"
#include "tests/support/signal_source.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVIX_ALLOCATOR_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIX_ALLOCATOR_HOOKS 1
#endif
#endif

namespace {

enum call_kind { k_alloc, k_free, k_new, k_delete, k_mmap, k_munmap, k_lock, k_wait, k_count };
const char* const kind_names[k_count] = {"malloc/calloc/realloc/aligned", "free",
                                         "operator new", "operator delete", "mmap", "munmap",
                                         "mutex lock", "condition wait"};

std::atomic<int64_t> calls[k_count];
// On while the test runs vectors; the thread's kind is asked only then.
std::atomic<bool> counting{false};

inline void note(call_kind k) {
    if (counting.load(std::memory_order_relaxed) && host_thread_kind() == THREAD_AUDIO) {
        calls[k].fetch_add(1, std::memory_order_relaxed);
    }
}

// The next definition of an interposed function, found once.
template <class F>
F next_definition(F* cache, const char* name) {
    F f = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
    if (f == nullptr) {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        __atomic_store_n(cache, f, __ATOMIC_RELEASE);
    }
    return f;
}

}  // namespace

#if defined(ORVIX_ALLOCATOR_HOOKS)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void malloc_hook(const volatile void*, size_t) { note(k_alloc); }
void free_hook(const volatile void*) { note(k_free); }
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook);
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    note(k_alloc);
    return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
    note(k_alloc);
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
    note(k_alloc);
    return __libc_realloc(p, n);
}
void free(void* p) {
    note(k_free);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    note(k_alloc);
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    note(k_alloc);
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    note(k_alloc);
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}  // extern "C"
#endif

// operator new and delete in every form, on top of whichever malloc is in place.
void* operator new(size_t n) {
    note(k_new);
    if (void* p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    note(k_new);
    return std::malloc(n != 0 ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(size_t n, std::align_val_t a) {
    note(k_new);
    void* p = nullptr;
    const size_t alignment = std::max(static_cast<size_t>(a), sizeof(void*));
    if (posix_memalign(&p, alignment, n != 0 ? n : 1) == 0) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept {
    if (p != nullptr) note(k_delete);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { operator delete(p); }

extern "C" {
using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);
using munmap_fn = int (*)(void*, size_t);
using mutex_fn = int (*)(pthread_mutex_t*);
using timed_mutex_fn = int (*)(pthread_mutex_t*, const timespec*);
using wait_fn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using timed_wait_fn = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using clock_wait_fn = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);

mmap_fn next_mmap;
munmap_fn next_munmap;
mutex_fn next_lock;
mutex_fn next_trylock;
timed_mutex_fn next_timedlock;
wait_fn next_wait;
timed_wait_fn next_timedwait;
clock_wait_fn next_clockwait;

void* mmap(void* at, size_t n, int prot, int flags, int fd, off_t offset) {
    note(k_mmap);
    return next_definition(&next_mmap, "mmap")(at, n, prot, flags, fd, offset);
}
void* mmap64(void* at, size_t n, int prot, int flags, int fd, off_t offset) {
    return mmap(at, n, prot, flags, fd, offset);
}
int munmap(void* at, size_t n) {
    note(k_munmap);
    return next_definition(&next_munmap, "munmap")(at, n);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
    note(k_lock);
    return next_definition(&next_lock, "pthread_mutex_lock")(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    note(k_lock);
    return next_definition(&next_trylock, "pthread_mutex_trylock")(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* until) {
    note(k_lock);
    return next_definition(&next_timedlock, "pthread_mutex_timedlock")(m, until);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    note(k_wait);
    return next_definition(&next_wait, "pthread_cond_wait")(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* until) {
    note(k_wait);
    return next_definition(&next_timedwait, "pthread_cond_timedwait")(c, m, until);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                           const timespec* until) {
    note(k_wait);
    return next_definition(&next_clockwait, "pthread_cond_clockwait")(c, m, clock, until);
}
}  // extern "C"

namespace {

// "test.counting~": counts the vectors it runs in. One signal inlet, one
// signal outlet (zeros).
struct counting_probe {
    signal_object header;
};

host_class* probe_class = nullptr;
std::atomic<int64_t> probed_vectors{0};

void* probe_new(symbol*, int64_t, atom*) {
    auto* x = static_cast<counting_probe*>(object_alloc(probe_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, 1);
    outlet_new(x, "signal");
    return x;
}

void probe_free(counting_probe* x) { z_dsp_free(&x->header); }

void probe_perform(void*, dsp_chain*, double**, int32_t, double** outs, int32_t out_count,
                   int32_t n, int64_t, void*) {
    for (int32_t o = 0; o < out_count; ++o) {
        for (int32_t i = 0; i < n; ++i) outs[o][i] = 0.0;
    }
    probed_vectors.fetch_add(1, std::memory_order_relaxed);
}

void probe_dsp64(counting_probe* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, probe_perform, 0, nullptr);
}

void probe_register() {
    if (probe_class != nullptr) return;
    probe_class = register_dsp_class("test.counting~", reinterpret_cast<method>(probe_new),
                                     reinterpret_cast<method>(probe_free),
                                     sizeof(counting_probe), reinterpret_cast<method>(probe_dsp64));
}

// "test.greedy~": allocates, frees, locks and maps in its routine, the faults
// the counter is there to catch.
struct greedy {
    signal_object header;
};

host_class* greedy_class = nullptr;
std::mutex greedy_mutex;

void* greedy_new(symbol*, int64_t, atom*) {
    auto* x = static_cast<greedy*>(object_alloc(greedy_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, 0);
    outlet_new(x, "signal");
    return x;
}

void greedy_free(greedy* x) { z_dsp_free(&x->header); }

void greedy_perform(void*, dsp_chain*, double**, int32_t, double** outs, int32_t, int32_t n,
                    int64_t, void*) {
    void* volatile block = std::malloc(64);
    std::free(block);
    auto* volatile boxed = new int(3);
    delete boxed;
    { std::lock_guard<std::mutex> lock(greedy_mutex); }
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) munmap(page, 4096);
    for (int32_t i = 0; i < n; ++i) outs[0][i] = 0.0;
}

void greedy_dsp64(greedy* x, dsp_chain* chain, int16_t*, double, int32_t, int64_t) {
    dsp_add64(chain, x, greedy_perform, 0, nullptr);
}

void greedy_register() {
    if (greedy_class != nullptr) return;
    greedy_class = register_dsp_class("test.greedy~", reinterpret_cast<method>(greedy_new),
                                      reinterpret_cast<method>(greedy_free), sizeof(greedy),
                                      reinterpret_cast<method>(greedy_dsp64));
}

struct counts {
    int64_t of[k_count];
};

counts take_counts() {
    counts c{};
    for (int k = 0; k < k_count; ++k) c.of[k] = calls[k].exchange(0);
    return c;
}

std::string describe(const counts& c) {
    std::string text;
    for (int k = 0; k < k_count; ++k) {
        if (c.of[k] != 0) text += std::string(kind_names[k]) + ": " + std::to_string(c.of[k]) + "\n";
    }
    return text;
}

std::vector<float> ramp(int64_t frames, float scale) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) v[i] = scale * static_cast<float>(i % 1000) / 1000.0f;
    return v;
}

// Lock-step vectors with the calls of the audio threads counted.
void run_counted(int64_t vectors) {
    counting.store(true);
    host_run_vectors(vectors);
    counting.store(false);
}

// Enough plain oscillators beside a case's own objects that every level is
// shared between the threads when there are several.
constexpr int wide_level = 40;

class audio_allocation_test : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        module_env_start();
        host_set_threads(GetParam());
        signal_source_register();
        probe_register();
        greedy_register();
        host_set_vector_size(64);
        // The interposed functions are found before audio runs.
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        munmap(page, 4096);
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
        pthread_mutex_trylock(&m);
        pthread_mutex_unlock(&m);
    }

    void TearDown() override {
        host_dsp_off();
        host_set_threads(1);
        for (object* o : objects_) host_free_object(o);
        host_idle();
    }

    object* make(const std::string& class_name, const std::vector<atom>& args = {}) {
        std::string error;
        object* o = host_new_object(class_name, args, &error);
        EXPECT_NE(o, nullptr) << error;
        objects_.push_back(o);
        return o;
    }

    // One oscillator of each routine kind (no signals, a frequency signal, a
    // phase signal, both), made with args and fed by two sources of these
    // values.
    std::vector<oscillator*> one_of_each_routine(const std::vector<atom>& args,
                                                 const std::vector<double>& frequencies,
                                                 const std::vector<double>& phases) {
        std::vector<oscillator*> osc;
        for (int i = 0; i < 4; ++i) osc.push_back(reinterpret_cast<oscillator*>(make("orvix~", args)));
        frequency_source = make("test.source~");
        signal_source_set(frequency_source, frequencies);
        phase_source = make("test.source~");
        signal_source_set(phase_source, phases);
        EXPECT_TRUE(host_connect(frequency_source, 0, as_object(osc[1]), 0));
        EXPECT_TRUE(host_connect(phase_source, 0, as_object(osc[2]), 1));
        EXPECT_TRUE(host_connect(frequency_source, 0, as_object(osc[3]), 0));
        EXPECT_TRUE(host_connect(phase_source, 0, as_object(osc[3]), 1));
        return osc;
    }
    object* frequency_source = nullptr;
    object* phase_source = nullptr;

    // The counting probe, fed by every signal object made so far, so that it
    // comes last in the chain, beside wide_level oscillators.
    void close_chain() {
        for (int i = 0; i < wide_level; ++i) make("orvix~", atoms(110.0 + i));
        object* end = make("test.counting~");
        for (object* o : objects_) {
            if (o != end && host_signal_outlet_count(o) > 0) {
                ASSERT_TRUE(host_connect(o, 0, end, 0));
            }
        }
        std::string error;
        ASSERT_TRUE(host_dsp_on(&error)) << error;
    }

    std::vector<object*> objects_;
};

// Greedy objects run on every thread there is, and each of their calls counts.
TEST_P(audio_allocation_test, counter_sees_every_kind_of_call_in_a_routine) {
    constexpr int greedy_count = 24;
    for (int i = 0; i < greedy_count; ++i) make("test.greedy~");
    close_chain();
    take_counts();
    run_counted(3);
    const counts c = take_counts();
    for (int k = 0; k < k_count; ++k) {
        if (k == k_wait) continue;  // an uncontended lock never waits
        EXPECT_GE(c.of[k], 3 * greedy_count) << kind_names[k];
    }
}

TEST_P(audio_allocation_test, selection_changes_cost_the_audio_threads_no_allocation) {
    constexpr int64_t big = int64_t{1} << 20;
    ASSERT_TRUE(host_buffer_set("alloc_small", 1, ramp(4096, 1.0f)));
    ASSERT_TRUE(host_buffer_set("alloc_mid", 2, ramp(2 * 20000, 1.0f)));
    ASSERT_TRUE(host_buffer_set("alloc_big", 1, ramp(big, 1.0f)));

    std::vector<oscillator*> osc = one_of_each_routine({}, {220.0, 330.0}, {0.1, 0.6});
    close_chain();
    for (oscillator* x : osc) host_attr_set(as_object(x), "frequency", atoms(440.0));
    host_run_vectors(2);
    take_counts();
    const int64_t vectors_before = probed_vectors.load();

    auto send = [&](int i, const std::string& selector, const std::vector<atom>& args) {
        EXPECT_TRUE(host_send(as_object(osc[i]), 0, selector, args)) << selector;
    };
    auto run = [&] { run_counted(3); };

    // New windows of 512, 16384 and 2^20 points.
    send(0, "set", atoms("alloc_small", 0, 512));
    send(1, "set", atoms("alloc_mid", 1, 16384));
    send(2, "setall", atoms("alloc_big"));
    run();
    EXPECT_EQ(osc[0]->table->size, 512);
    EXPECT_EQ(osc[1]->table->size, 16384);
    EXPECT_EQ(osc[2]->table->size, big);

    // A sharer, then refreshes of shared tables after the buffers changed.
    send(3, "setall", atoms("alloc_big"));
    run();
    ASSERT_EQ(osc[3]->table, osc[2]->table);
    ASSERT_TRUE(host_buffer_set("alloc_big", 1, ramp(big, -1.0f)));
    ASSERT_TRUE(host_buffer_set("alloc_small", 1, ramp(4096, 0.5f)));
    send(2, "setall", atoms("alloc_big"));
    send(0, "set", atoms("alloc_small", 0, 512));
    run();
    EXPECT_EQ(osc[3]->table->points[2], static_cast<double>(ramp(2, -1.0f)[1]))
        << "the sharer plays the refreshed points";

    // Parameters, numbers at the inlets and resets.
    host_attr_set(as_object(osc[0]), "frequency", atoms(1000.0));
    host_attr_set(as_object(osc[1]), "phase", atoms(0.25));
    EXPECT_TRUE(host_send(as_object(osc[2]), 1, "float", atoms(0.5)));
    EXPECT_TRUE(host_send(as_object(osc[0]), 0, "int", atoms(300)));
    send(0, "reset", atoms(0.75));
    send(3, "reset", atoms());
    run();

    // Back to the cosine table, the last release of the big table, and the
    // same window built again.
    send(2, "set", atoms());
    run();
    send(3, "set", atoms());
    run();
    EXPECT_EQ(osc[3]->table->size, 16384);
    send(2, "set", atoms("alloc_big", 0, big));
    run();
    EXPECT_EQ(osc[2]->table->size, big);

    // The buffer under a table replaced and freed; requests for it after.
    ASSERT_TRUE(host_buffer_set("alloc_small", 1, ramp(100, 1.0f)));
    send(0, "set", atoms("alloc_small", 0, 512));
    run();
    ASSERT_TRUE(host_buffer_free("alloc_small"));
    send(0, "set", atoms("alloc_small", 0, 512));
    send(1, "set", atoms("gone", 0, 16));
    run();
    EXPECT_EQ(osc[0]->table->size, 512) << "a refresh that cannot read keeps the points";
    EXPECT_EQ(osc[1]->table->size, 16384) << "fell back to the cosine table";

    const counts c = take_counts();
    EXPECT_EQ(describe(c), "") << "calls on the audio threads during lock-step runs";
    EXPECT_EQ(probed_vectors.load() - vectors_before, 27) << "the probes ran";
    host_buffer_free("alloc_mid");
    host_buffer_free("alloc_big");
}

TEST_P(audio_allocation_test, playback_modes_cost_the_audio_threads_no_allocation) {
    ASSERT_TRUE(host_buffer_set("modes_wave", 1, ramp(4096, 1.0f)));
    // Each routine kind, and a fifth that reads at a phase signal alone.
    std::vector<oscillator*> osc = one_of_each_routine(
        atoms("@buffer", "modes_wave"), {220.0, 9000.0, -3000.0, 50000.0}, {0.1, 0.6, 0.35});
    osc.push_back(reinterpret_cast<oscillator*>(make("orvix~", atoms("@buffer", "modes_wave"))));
    ASSERT_TRUE(host_connect(phase_source, 0, as_object(osc[4]), 1));
    close_chain();
    for (int i = 0; i < 4; ++i) host_attr_set(as_object(osc[i]), "frequency", atoms(440.0));
    host_attr_set(as_object(osc[4]), "frequency", atoms(0.0));
    host_run_vectors(2);
    take_counts();
    const int64_t vectors_before = probed_vectors.load();
    auto set_all = [&](const std::string& name, const atom& value) {
        for (oscillator* x : osc) EXPECT_EQ(host_attr_set(as_object(x), name, {value}), 0) << name;
    };
    auto run = [&] { run_counted(3); };

    // Copies made and swapped in, then both modes at once.
    set_all("antialias", atom_of(1));
    run();
#if defined(ORVIX_HAVE_FFTW)
    ASSERT_NE(wavetable_current(osc[0]->table)->copies, nullptr);
#endif
    // 4-point records made and swapped in while audio runs.
    set_all("interpolation", atom_of("cubic"));
    run();
    ASSERT_NE(table_points_cubic(wavetable_current(osc[0]->table)), nullptr);
    // Speeds across the copies: frequencies from a few hertz to the fold.
    for (double f : {3.0, 7300.0, 7400.0, 23000.0, 30000.0}) {
        host_attr_set(as_object(osc[0]), "frequency", atoms(f));
        host_attr_set(as_object(osc[2]), "frequency", atoms(f));
        run();
    }
    // A refresh brings new copies; a new window gets its own.
    ASSERT_TRUE(host_buffer_set("modes_wave", 1, ramp(4096, -1.0f)));
    EXPECT_TRUE(host_send(as_object(osc[0]), 0, "setall", atoms("modes_wave")));
    EXPECT_TRUE(host_send(as_object(osc[1]), 0, "set", atoms("modes_wave", 0, 600)));
    run();
#if defined(ORVIX_HAVE_FFTW)
    EXPECT_NE(wavetable_current(osc[1]->table)->copies, nullptr);
#endif
    EXPECT_NE(table_points_cubic(wavetable_current(osc[0]->table)), nullptr);
    EXPECT_NE(table_points_cubic(wavetable_current(osc[1]->table)), nullptr);
    // The cosine table in both modes, then the modes off again.
    EXPECT_TRUE(host_send(as_object(osc[2]), 0, "set", atoms()));
    run();
    EXPECT_NE(table_points_cubic(wavetable_current(osc[2]->table)), nullptr);
    set_all("antialias", atom_of(0));
    run();
    set_all("interpolation", atom_of("linear"));
    run();

    const counts c = take_counts();
    EXPECT_EQ(describe(c), "") << "calls on the audio threads during lock-step runs";
    EXPECT_EQ(probed_vectors.load() - vectors_before, 33) << "the probes ran";
    host_buffer_free("modes_wave");
}

TEST_P(audio_allocation_test, fades_cost_the_audio_threads_no_allocation) {
    ASSERT_TRUE(host_buffer_set("fade_a", 1, ramp(4096, 1.0f)));
    ASSERT_TRUE(host_buffer_set("fade_b", 1, ramp(4096, -1.0f)));

    // Each routine kind, each fading over 3 ms (132 samples, parts of three vectors).
    std::vector<oscillator*> osc = one_of_each_routine({}, {220.0, 330.0}, {0.1, 0.6});
    for (oscillator* x : osc) {
        host_attr_set(as_object(x), "crossfade", atoms(3.0));
        host_attr_set(as_object(x), "frequency", atoms(440.0));
    }
    close_chain();
    host_run_vectors(2);
    take_counts();
    const int64_t vectors_before = probed_vectors.load();

    auto send_all = [&](const std::string& selector, const std::vector<atom>& args) {
        for (oscillator* x : osc) EXPECT_TRUE(host_send(as_object(x), 0, selector, args));
    };
    // Fades from the cosine table, then requests while they run, which wait.
    send_all("set", atoms("fade_a", 0, 512));
    host_run_vectors(1);
    for (oscillator* x : osc) {
        ASSERT_NE(x->fade, nullptr);
        EXPECT_NE(x->fade->holding, nullptr) << "a fade runs";
    }
    send_all("set", atoms("fade_b", 0, 512));
    host_run_vectors(1);
    send_all("set", atoms("fade_a", 0, 1024));
    host_run_vectors(4);
    for (oscillator* x : osc) EXPECT_EQ(x->table->size, 1024);
    // New points in the table in use, a reset and a frequency during the fade.
    ASSERT_TRUE(host_buffer_set("fade_a", 1, ramp(4096, 0.5f)));
    send_all("set", atoms("fade_a", 0, 1024));
    host_run_vectors(1);
    send_all("reset", atoms(0.25));
    EXPECT_EQ(host_attr_set(as_object(osc[0]), "frequency", atoms(880.0)), 0);
    host_run_vectors(4);
    // Back to the cosine table: the last releases of both buffer tables come
    // back from fades.
    send_all("set", atoms());
    host_run_vectors(4);
    for (oscillator* x : osc) EXPECT_EQ(x->table->size, 16384);

    const counts c = take_counts();
    EXPECT_EQ(describe(c), "") << "calls on the audio threads inside the chain's vectors";
    EXPECT_EQ(probed_vectors.load() - vectors_before, 15) << "the probes ran";
    host_buffer_free("fade_a");
    host_buffer_free("fade_b");
}

INSTANTIATE_TEST_SUITE_P(threads, audio_allocation_test, ::testing::Values(1, 8));

}  // namespace
