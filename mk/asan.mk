# The window under AddressSanitizer (not part of `make test` or the CI run):
#   make test-asan [ASAN_BUILD=build-asan] [ASAN_TESTS='^window\.']
# builds the programs and their test hosts in a folder of their own with -fsanitize=address
# and runs the window and acceptance suites there with GTK's and GLib's criticals made fatal,
# so a use after free, a wrong thread's release or a GTK critical stops the test where it happens.
# A fatal critical stops the program with SIGTRAP; the sanitizer then prints where it was.
# Leak reports stay off: GTK, fontconfig and WebKit keep their caches to the end of the process.
# The quarantine of freed blocks is kept small (32 MB, not 256), so that the window's memory
# check after streaming a large clip measures the program, not the sanitizer.
ASAN_BUILD ?= build-asan
ASAN_TESTS ?= ^window\.
ASAN_FLAGS := -fsanitize=address -fno-omit-frame-pointer
ASAN_RUN_OPTIONS := detect_leaks=0:handle_abort=1:handle_sigtrap=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=0:allocator_may_return_null=1:quarantine_size_mb=32

.PHONY: test-asan configure-asan

configure-asan: deps-test
	@echo "make: configuring $(ASAN_BUILD) (AddressSanitizer)"
	@mkdir -p $(ASAN_BUILD)
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS="$(ASAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" \
	  >$(ASAN_BUILD)/configure.log 2>&1 || { cat $(ASAN_BUILD)/configure.log; exit 1; }

test-asan: configure-asan
	@echo "make: building the programs and the window test hosts with AddressSanitizer"
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target nolu nolu-window-test-host nolu-window-app-host nolu-window-drag-source
	@echo "make: running the window and acceptance suites ($(ASAN_TESTS)) under ASan and G_DEBUG=fatal-criticals"
	cd $(ASAN_BUILD) && G_DEBUG=fatal-criticals ASAN_OPTIONS=$(ASAN_RUN_OPTIONS) \
	  ctest --output-on-failure --timeout 900 -R '$(ASAN_TESTS)'
