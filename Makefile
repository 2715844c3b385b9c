# The two commands of the README.
.PHONY: run test bench clean

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh

bench:
	bash scripts/build.sh build && for b in build/bench/*/bench_*; do $$b; done

clean:
	rm -rf build build-asan
