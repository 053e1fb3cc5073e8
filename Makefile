# The README's commands. Every target installs what is missing first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps deps-demo build demo demo-picture test test-asan test-tsan windows bench fuzz clean

deps-demo:
	@bash .ci/deps.sh demo

deps:
	@bash .ci/deps.sh test

build: deps-demo
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

demo: build
	./build/orvix-render -o demo.wav --plot demo.png examples/demo.patch
	@echo "demo written to $(CURDIR)/demo.wav, its picture to $(CURDIR)/demo.png"

# The README's picture of the demo.
demo-picture: build
	./build/orvix-render -q -o build/demo.wav --plot docs/demo.png examples/demo.patch

# AddressSanitizer and UndefinedBehaviorSanitizer over every test, then the
# concurrency tests under ThreadSanitizer, then the Windows build and its test.
test: test-asan test-tsan

test-asan: deps windows
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVIX_SANITIZE=address -DORVIX_REQUIRE_TESTS=ON \
	    -DORVIX_WINDOWS_DLL=$(CURDIR)/build-windows/orvix~.dll $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE tsan

test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIX_SANITIZE=thread -DORVIX_REQUIRE_TESTS=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L tsan

windows: deps
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DORVIX_WINDOWS_ONLY_MODULE=ON
	cmake --build build-windows -j $(JOBS)

bench: deps build
	./build/orvix_bench
	./build/orvix_binding_bench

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

clean:
	rm -rf build build-asan build-tsan build-windows build-fuzz demo.wav demo.png
