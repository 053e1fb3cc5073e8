# The README's commands. Every target installs what is missing first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps deps-demo deps-bench build demo-build demo demo-picture install test test-asan test-tsan windows test-windows arm64 test-arm64 native-renders bench fuzz soak soak-asan soak-tsan clean

deps-demo:
	@bash .ci/deps.sh demo

deps:
	@bash .ci/deps.sh test

deps-bench:
	@bash .ci/deps.sh bench

build: deps-demo
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

# What the demo and an installed tree need, and nothing else: the module,
# orvix-render (with the host library) and orvix-plot.
DEMO_TARGETS = orvix_module orvix-render orvix-plot

demo-build: deps-demo
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS) --target $(DEMO_TARGETS)

demo: demo-build
	./build/orvix-render -o demo.wav --plot demo.png examples/demo.patch
	@echo "demo written to $(CURDIR)/demo.wav, its picture to $(CURDIR)/demo.png"

# The README's pictures: the demo, a sweep, a switch with and without a
# crossfade, and a bright table with and without antialias.
demo-picture: demo-build
	./build/orvix-render -q -o build/demo.wav --plot docs/demo.png examples/demo.patch
	./build/orvix-render -q -o build/sweep.wav --plot docs/sweep.png examples/sweep.patch
	./build/orvix-render -q -o build/crossfade.wav --plot docs/crossfade.png examples/crossfade.patch
	./build/orvix-render -q -o build/antialias.wav --plot docs/antialias.png docs/antialias.patch

# bin/orvix-render, bin/orvix-plot, lib/orvix/ (the module and the host
# library), share/orvix/examples and share/doc/orvix under PREFIX, staged
# under DESTDIR when it is set. The tree may be moved as a whole.
PREFIX ?= /usr/local
install: demo-build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# AddressSanitizer and UndefinedBehaviorSanitizer over every test, then the
# concurrency tests under ThreadSanitizer, then the Windows build under Wine
# and the 64-bit ARM build under qemu-user.
test: test-asan test-tsan test-windows test-arm64

ASAN_CONFIGURE = cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVIX_SANITIZE=address \
    -DORVIX_REQUIRE_TESTS=ON $(CMAKE_FLAGS)

test-asan: deps
	$(ASAN_CONFIGURE)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE tsan

TSAN_CONFIGURE = cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIX_SANITIZE=thread \
    -DORVIX_REQUIRE_TESTS=ON $(CMAKE_FLAGS)

test-tsan: deps
	$(TSAN_CONFIGURE)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L tsan

# Cross-builds: the host library, the module and their tests for Windows
# (mingw-w64, run under Wine) and for 64-bit ARM Linux (run under qemu-user).
# Their renders are compared with those of the native build in build-asan.
CROSS_CONFIGURE = -DCMAKE_BUILD_TYPE=Release -DORVIX_REQUIRE_TESTS=ON \
    -DORVIX_NATIVE_BUILD=$(CURDIR)/build-asan

native-renders: deps
	$(ASAN_CONFIGURE)
	cmake --build build-asan -j $(JOBS) --target orvix_render_scenes orvix_module

windows: deps
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake $(CROSS_CONFIGURE)
	cmake --build build-windows -j $(JOBS)

test-windows: deps
	@if command -v x86_64-w64-mingw32-g++-posix >/dev/null && \
	    { [ -x /usr/lib/wine/wine64 ] || command -v wine >/dev/null; }; then \
	    $(MAKE) --no-print-directory native-renders windows && \
	    cd build-windows && ctest --output-on-failure -j $(JOBS); \
	else echo "test-windows: skipped (needs mingw-w64 and wine64)"; fi

arm64: deps
	cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake $(CROSS_CONFIGURE)
	cmake --build build-arm64 -j $(JOBS)

test-arm64: deps
	@if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then \
	    $(MAKE) --no-print-directory native-renders arm64 && \
	    cd build-arm64 && ctest --output-on-failure -j $(JOBS); \
	else echo "test-arm64: skipped (needs g++-aarch64-linux-gnu and qemu-user)"; fi

bench: deps-bench build
	./build/orvix_bench
	./build/orvix_binding_bench
	./build/orvix_modes_bench

# The libFuzzer targets (clang, ASan and UBSan), each run FUZZ_SECONDS in
# FUZZ_JOBS processes; see fuzz/run.sh.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIX_SANITIZE=address -DORVIX_FUZZ=ON \
	    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_script fuzz_messages fuzz_creation
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

# A live session of SOAK_SECONDS through the audio device (a virtual card),
# statements sent all the while, checked against a lock-step replay; not in
# CI. The sanitized variants, slower, play SOAK_SANITIZED_SECONDS with
# SOAK_SANITIZED_INSTANCES; their allocator's quarantine is kept small, so
# that resident memory settles within the first seconds.
SOAK_SECONDS ?= 600
SOAK_SANITIZED_SECONDS ?= 60
SOAK_SANITIZED_INSTANCES ?= 8
soak: build
	./build/orvix_soak --seconds $(SOAK_SECONDS) --folder build/soak

soak-asan: deps
	$(ASAN_CONFIGURE)
	cmake --build build-asan -j $(JOBS) --target orvix_soak
	ASAN_OPTIONS=quarantine_size_mb=4 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0 \
	    ./build-asan/orvix_soak --seconds $(SOAK_SANITIZED_SECONDS) \
	    --instances $(SOAK_SANITIZED_INSTANCES) --folder build-asan/soak --sanitized

soak-tsan: deps
	$(TSAN_CONFIGURE)
	cmake --build build-tsan -j $(JOBS) --target orvix_soak
	TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp:print_suppressions=0:halt_on_error=1 \
	    ./build-tsan/orvix_soak --seconds $(SOAK_SANITIZED_SECONDS) \
	    --instances $(SOAK_SANITIZED_INSTANCES) --folder build-tsan/soak --sanitized

clean:
	rm -rf build build-asan build-tsan build-windows build-arm64 build-fuzz demo.wav demo.png
