# The README's commands. Every target installs what is missing first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps deps-demo build demo test test-asan test-tsan windows bench clean

deps-demo:
	@bash .ci/deps.sh demo

deps:
	@bash .ci/deps.sh test

build: deps-demo
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

demo: build
	./build/orvix-render -o demo.wav examples/demo.patch
	@echo "demo written to $(CURDIR)/demo.wav"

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

clean:
	rm -rf build build-asan build-tsan build-windows demo.wav
