# The two set-up commands: `make run` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test build-release build-test clean

run: build-release
	./build/release/bin/rfonce

test: build-test
	cd build/test && ctest --output-on-failure -j $(JOBS)

build-release:
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DRFIM_BUILD_TESTS=OFF -DRFIM_BUILD_BENCH=OFF
	cmake --build build/release -j $(JOBS)

build-test:
	./.ci/install-deps
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DRFIM_BUILD_TESTS=ON -DRFIM_BUILD_BENCH=ON -DRFIM_BUILD_PYTHON=ON
	cmake --build build/test -j $(JOBS)

clean:
	rm -rf build
