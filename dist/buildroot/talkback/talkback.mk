################################################################################
#
# talkback
#
################################################################################

# An example: the version and site are this project's (set the site to your
# copy of it); the build is the project's CMake install as it stands, with
# Buildroot's toolchain file and no emulator, tests off. The version is the
# release tag that `make release-tag` makes (git fetches it by that name).
TALKBACK_VERSION = 1.0.0
TALKBACK_SITE = https://git.example.org/talkback.git
TALKBACK_SITE_METHOD = git
TALKBACK_LICENSE = Proprietary
TALKBACK_LICENSE_FILES = dist/copyright
TALKBACK_CONF_OPTS = \
	-DBUILD_TESTING=OFF \
	-DTB_STOCK_ROLE=$(call qstrip,$(BR2_PACKAGE_TALKBACK_STOCK_ROLE))

# BusyBox and SysV init start /etc/init.d/S??*: the installed script goes
# by such a name. With systemd the unit is installed by the project itself.
define TALKBACK_INSTALL_INIT_SYSV
	mv $(TARGET_DIR)/etc/init.d/talkbackd $(TARGET_DIR)/etc/init.d/S60talkbackd
endef

define TALKBACK_INSTALL_INIT_SYSTEMD
	rm -f $(TARGET_DIR)/etc/init.d/talkbackd
endef

$(eval $(cmake-package))
