.PHONY: run test build deps bench

deps:
	bash scripts/install-deps

build: deps
	bash scripts/build

run: build
	bash scripts/run

test: build
	bash scripts/test-all

bench: build
	bash bench/run
