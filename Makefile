# The two commands of the README, plus the ones developers use.
#   make test   installs what is missing, builds, runs every test
#   make demo   installs what is missing, builds, opens the launcher on a demo folder
#   make programs   builds the two programs only (no tests, benchmarks or tools)
#   make install / make uninstall   the launcher, taxilume-cli, a menu entry,
#               its AppStream metadata, an icon, the manual pages and the shell
#               completion under PREFIX (default ~/.local; DESTDIR for staging)
#   make deb    the Debian package, into build/ (checked with lintian)
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PREFIX     ?= $(HOME)/.local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

# What the two programs need to run: their libraries, an OpenGL driver, the
# certificates for HTTPS, the folder picker, the unpackers and a font.
RUNTIME_PACKAGES := libglfw3 libopengl0 libgl1 libgl1-mesa-dri libcurl4 libssl3 libstb0 libx11-6 libfontconfig1 \
  ca-certificates zenity unzip fonts-dejavu-core
# What compiles the two programs.
BUILD_PACKAGES := cmake gcc g++ make pkg-config git \
  libimgui-dev libglfw3-dev libopengl-dev libgl1-mesa-dev libcurl4-openssl-dev nlohmann-json3-dev \
  libx11-dev libfontconfig-dev libssl-dev libstb-dev librsvg2-bin
# What builds and checks the Debian package.
DEB_PACKAGES := debhelper dpkg-dev lintian appstream desktop-file-utils man-db bash-completion
# Every Debian package the build, the tests, the package and the demo use.
PACKAGES := $(RUNTIME_PACKAGES) $(BUILD_PACKAGES) $(DEB_PACKAGES) python3 locales \
  googletest libgtest-dev libcpp-httplib-dev libssl-dev openssl \
  xvfb xauth xdotool imagemagick x11-utils \
  zip libarchive-tools fonts-roboto procps fonts-wqy-zenhei

.PHONY: deps build-deps runtime-deps configure build programs test test-asan test-tsan bench demo deb install uninstall clean

# Shell text that installs the missing ones of $(1) with apt-get (through
# sudo unless root); nothing runs apt when all of them are there.
define apt_install
missing=""; for p in $(1); do \
  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
done; \
if [ -n "$$missing" ]; then \
  echo "installing:$$missing"; \
  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
  $$sudo apt-get update -qq && \
  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq --no-install-recommends $$missing; \
fi
endef

deps:
	@$(call apt_install,$(PACKAGES))

build-deps:
	@$(call apt_install,$(BUILD_PACKAGES))

# For make install: only what the programs need to run, and apt only when
# something is missing. Without apt (another distribution) it says what to
# install and goes on: the names are Debian's, the libraries are the same.
runtime-deps:
	@if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then \
	  echo "no apt here: install by hand what provides libglfw.so.3, libOpenGL.so.0, libcurl.so.4,"; \
	  echo "  libstb.so.0, libX11.so.6, libfontconfig.so.1, a Mesa OpenGL driver, CA certificates,"; \
	  echo "  zenity (or kdialog) and unzip"; \
	  echo "  (on Debian: $(RUNTIME_PACKAGES))"; \
	else \
	  $(call apt_install,$(RUNTIME_PACKAGES)); \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_TESTS=ON

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --timeout 600

# UndefinedBehaviorSanitizer only prints what it finds and lets the program
# go on, which a passing test would hide: halt_on_error makes it a failure.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTL_ASAN=ON -DTL_TESTS=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS) --timeout 900

# The core's tests under ThreadSanitizer: the job thread against the
# window's copies of the state and the log. The window and demo
# tests are left out: the OpenGL driver is not ours to check. So are the
# two preview tests that prove nothing at all is written, the temporary
# folder included: the sanitizer's runtime writes a file of its own there
# (tsan.rodata.<pid>) in every process it starts.
TSAN_SKIP := ^Window\.|^CliPreview\.(AgreesWithSuppressAndChangesNothing|WithTheServerDownSaysWhy)$$
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_TSAN=ON
	cmake --build $(TSAN_BUILD) -j$(JOBS)
	TSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/tsan.supp \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j$(JOBS) --timeout 900 -LE demo -E '$(TSAN_SKIP)'

# TAXILUME_BENCH_WORLD=FILE (apt.dat or apt.dat.gz) names the world file; without
# it the benchmarks look for one and else make one up (bench/world.h).
bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && { echo "== $$b"; "$$b"; }; done; true

demo: build
	tools/demo/taxilume-demo.sh --build $(BUILD)

# The Debian package, built as Debian builds it (dh with CMake, stripped
# programs with their debug information in a -dbgsym package), from a copy
# of the sources so the project folder keeps no build files; the packages
# and lintian's verdict land in $(BUILD)/. Any lintian error or warning fails.
DEB_STAGE = $(BUILD)/deb-src
deb: build-deps
	@$(call apt_install,$(DEB_PACKAGES))
	rm -rf "$(DEB_STAGE)" && mkdir -p "$(DEB_STAGE)/taxilume-launcher"
	if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
	  git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf -; \
	else \
	  tar --exclude=./$(BUILD) --exclude='./build*' --exclude=./.git -cf - .; \
	fi | tar -xf - -C "$(DEB_STAGE)/taxilume-launcher"
	cd "$(DEB_STAGE)/taxilume-launcher" && dpkg-buildpackage -b -us -uc -j$(JOBS)
	rm -f "$(BUILD)"/taxilume-launcher*_amd64.*deb "$(BUILD)"/taxilume-launcher_*_amd64.changes "$(BUILD)"/taxilume-launcher_*_amd64.buildinfo
	mv -f "$(DEB_STAGE)"/taxilume-launcher*_amd64.*deb "$(DEB_STAGE)"/taxilume-launcher_*_amd64.changes \
	  "$(DEB_STAGE)"/taxilume-launcher_*_amd64.buildinfo "$(BUILD)/"
	rm -rf "$(DEB_STAGE)"
	lintian -I --fail-on error,warning "$(BUILD)"/taxilume-launcher_*_amd64.changes > "$(BUILD)/lintian.txt"; \
	  status=$$?; cat "$(BUILD)/lintian.txt"; exit $$status

# Freedesktop layout: programs in bin/, the menu entry in share/applications
# and its AppStream metadata in share/metainfo under one id, the icon in the
# hicolor theme, the manual pages in share/man/man1, the completion where
# bash-completion and zsh look. The entry names the launcher by its full path,
# since ~/.local/bin is not on every desktop session's search path.
APP_ID    = net.taxilume.launcher
APPS_DIR  = $(DESTDIR)$(PREFIX)/share/applications
META_DIR  = $(DESTDIR)$(PREFIX)/share/metainfo
ICON_DIR  = $(DESTDIR)$(PREFIX)/share/icons/hicolor/scalable/apps
MAN_DIR   = $(DESTDIR)$(PREFIX)/share/man/man1
BASH_DIR  = $(DESTDIR)$(PREFIX)/share/bash-completion/completions
ZSH_DIR   = $(DESTDIR)$(PREFIX)/share/zsh/site-functions
BIN_DIR   = $(DESTDIR)$(PREFIX)/bin

# The two programs, without the test suite: an install compiles nothing else.
programs: build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_TESTS=OFF
	cmake --build $(BUILD) -j$(JOBS) --target taxilume-launcher taxilume-cli

# Under sudo the build folder belongs to the user who built it: building there
# as root would leave files that user cannot rebuild or remove. So
# `sudo make install` installs what `make programs` built, and builds nothing.
ifeq ($(shell id -u),0)
ifneq ($(SUDO_USER),)
INSTALL_BUILDS :=
endif
endif
INSTALL_BUILDS ?= programs

install: $(INSTALL_BUILDS) runtime-deps
	@for p in taxilume-launcher taxilume-cli; do \
	  [ -x "$(BUILD)/$$p" ] || { echo "$(BUILD)/$$p is not built: run make programs as yourself first, then sudo make install"; exit 1; }; \
	done
	install -Dm755 $(BUILD)/taxilume-launcher "$(BIN_DIR)/taxilume-launcher"
	install -Dm755 $(BUILD)/taxilume-cli "$(BIN_DIR)/taxilume-cli"
	install -d "$(APPS_DIR)" "$(META_DIR)" "$(ICON_DIR)" "$(MAN_DIR)" "$(BASH_DIR)" "$(ZSH_DIR)"
	sed 's|@BINDIR@|$(PREFIX)/bin|' dist/$(APP_ID).desktop.in > "$(APPS_DIR)/$(APP_ID).desktop"
	chmod 644 "$(APPS_DIR)/$(APP_ID).desktop"
	rm -f "$(APPS_DIR)/taxilume-launcher.desktop"
	install -m644 dist/$(APP_ID).metainfo.xml "$(META_DIR)/$(APP_ID).metainfo.xml"
	install -m644 dist/taxilume-launcher.svg "$(ICON_DIR)/taxilume-launcher.svg"
	install -m644 dist/man/taxilume-launcher.1 dist/man/taxilume-cli.1 "$(MAN_DIR)/"
	install -m644 dist/completion/taxilume-cli.bash "$(BASH_DIR)/taxilume-cli"
	install -m644 dist/completion/_taxilume-cli "$(ZSH_DIR)/_taxilume-cli"
	@if [ -z "$(DESTDIR)" ]; then \
	  command -v update-desktop-database >/dev/null && update-desktop-database -q "$(APPS_DIR)" || true; \
	fi
	@echo "installed into $(PREFIX): bin/taxilume-launcher, bin/taxilume-cli, a menu entry, an icon, manual pages and shell completion"

uninstall:
	rm -f "$(BIN_DIR)/taxilume-launcher" "$(BIN_DIR)/taxilume-cli" \
	  "$(BIN_DIR)/taxilume-launcher.old" "$(BIN_DIR)/taxilume-launcher.new" \
	  "$(APPS_DIR)/$(APP_ID).desktop" "$(APPS_DIR)/taxilume-launcher.desktop" \
	  "$(META_DIR)/$(APP_ID).metainfo.xml" "$(ICON_DIR)/taxilume-launcher.svg" \
	  "$(MAN_DIR)/taxilume-launcher.1" "$(MAN_DIR)/taxilume-cli.1" \
	  "$(BASH_DIR)/taxilume-cli" "$(ZSH_DIR)/_taxilume-cli"
	@if [ -z "$(DESTDIR)" ]; then \
	  command -v update-desktop-database >/dev/null && update-desktop-database -q "$(APPS_DIR)" || true; \
	fi
	@echo "removed the launcher from $(PREFIX); your scenery, the plugin and ~/.config/Taxilume are left as they are"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
