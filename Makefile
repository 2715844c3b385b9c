# The two commands of the README.
.PHONY: run test bench fuzz clean format

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh

bench:
	bash scripts/build.sh build -DORVO_BUILD_TESTS=OFF && find build/bench -type f -name 'bench_*' -perm -u+x | sort | while read -r b; do $$b; done

# Runs each fuzz target for FUZZ_SECONDS (default 600) in the clang tree build-fuzz/.
fuzz:
	bash scripts/fuzz.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz

format:
	bash scripts/format.sh
