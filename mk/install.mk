# Installing, removing and packaging the program (included by the Makefile).
#   make install [PREFIX=/usr/local] [DESTDIR=...]   make uninstall [DESTDIR=...]
#   make deb        build/deb/nolu_<version>_amd64.deb and nolu-dev_<version>_amd64.deb (and their -dbgsym packages)
#   make check-debian-node   the page built and its page and window tests run with Debian 12's
#                            own Node (needs root and the network)

install: build-app
	cmake --build $(BUILD) --target nolu-man nolu-changelog
	@echo "make: installing into $(DESTDIR)$(PREFIX)"
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@echo "make: removing what the last install put into $(DESTDIR)$(PREFIX)"
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

# The package has a build tree of its own ($(DEB_BUILD)), configured with Debian's hardening
# flags; the package is checked before it is listed (scripts/build-deb, scripts/check-deb).
DEB_BUILD ?= $(BUILD)/deb
deb:
	@bash scripts/install-deps package
	@bash scripts/build-deb $(DEB_BUILD) $(JOBS)

# The test packages first: the check runs the page and window tests of $(BUILD).
check-debian-node: deps-test
	@BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/check-debian-node
