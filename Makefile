# The two commands of the README.
.PHONY: run test bench clean format

run:
	bash scripts/run.sh

test:
	bash scripts/test.sh

bench:
	bash scripts/build.sh build -DORVO_BUILD_TESTS=OFF && find build/bench -type f -name 'bench_*' -perm -u+x | sort | while read -r b; do $$b; done

clean:
	rm -rf build build-asan

format:
	bash scripts/format.sh
