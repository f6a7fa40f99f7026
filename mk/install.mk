# Installing, removing and packaging the program (included by the Makefile).
#   make install [PREFIX=/usr/local] [DESTDIR=...]   make uninstall [DESTDIR=...]
#   make deb        build/nolu_<version>_amd64.deb (and its -dbgsym package)
#   make check-debian-node   the page built with Debian 12's own Node (needs root and the network)

install: build-app
	cmake --build $(BUILD) --target nolu-man
	@echo "make: installing into $(DESTDIR)$(PREFIX)"
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@echo "make: removing what the last install put into $(DESTDIR)$(PREFIX)"
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

deb:
	@bash scripts/install-deps package
	@$(MAKE) --no-print-directory configure
	@echo "make: building the programs"
	cmake --build $(BUILD) -j $(JOBS) --target nolu nolu-dev nolu-man
	@echo "make: packing the .deb (cpack)"
	cd $(BUILD) && cpack -G DEB
	@ls -1 $(BUILD)/nolu_*.deb

check-debian-node:
	@bash scripts/check-debian-node
