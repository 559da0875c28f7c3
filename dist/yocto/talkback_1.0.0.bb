# An example: a recipe for the talkback boards' programs, building the
# project's CMake install as it stands (the cmake class passes its toolchain
# file and sysroot; no emulator is needed and the tests stay off).
SUMMARY = "Audio link daemon and tools of the talkback boards"
DESCRIPTION = "The daemon that carries the one-way talkback audio channel between \
the Encoder and Decoder units over UDP, and the board's settings, chip and \
maintenance tools."
LICENSE = "Proprietary"
LIC_FILES_CHKSUM = "file://dist/copyright;md5=20bc4f2d38cc9035b2acf1ea35577a77"
# Not one of the common licences: its text is the project's own file.
NO_GENERIC_LICENSE[Proprietary] = "dist/copyright"

# Set these to your copy of the project. SRCREV is the commit of the release
# tag 1.0.0 (`make release-tag` prints it; git rev-parse 1.0.0^{commit}):
# a pinned revision, so that parsing needs no network (AUTOREV would) and
# the recipe's fixed version builds one tree.
SRC_URI = "git://git.example.org/talkback.git;protocol=https;branch=main"
SRCREV = "dab1c18d5f1cb9d736ff7db4b299456901723169"
S = "${WORKDIR}/git"

COMPATIBLE_HOST = "powerpc.*-linux"

inherit cmake systemd update-rc.d

# The role whose stock settings image becomes /etc/default.env.
TALKBACK_STOCK_ROLE ?= "decoder"

EXTRA_OECMAKE = "\
    -DBUILD_TESTING=OFF \
    -DTB_STOCK_ROLE=${TALKBACK_STOCK_ROLE} \
    -DTB_SYSTEMD_UNITDIR=${systemd_system_unitdir} \
"

SYSTEMD_SERVICE:${PN} = "talkbackd.service"
INITSCRIPT_NAME = "talkbackd"
INITSCRIPT_PARAMS = "defaults 60"

FILES:${PN} = "\
    ${sbindir}/talkbackd \
    ${bindir}/boardenv \
    ${bindir}/boardctl \
    ${bindir}/boardmaint \
    ${sysconfdir}/default.env \
    ${sysconfdir}/fw_env.config \
    ${sysconfdir}/env_backup.config \
    ${sysconfdir}/init.d/talkbackd \
    ${systemd_system_unitdir}/talkbackd.service \
    ${datadir}/talkback/default.env.decoder \
    ${datadir}/talkback/default.env.encoder \
"
FILES:${PN}-doc = "\
    ${mandir}/man8/talkbackd.8.gz \
    ${mandir}/man8/boardenv.8.gz \
    ${mandir}/man8/boardctl.8.gz \
    ${mandir}/man8/boardmaint.8.gz \
    ${docdir}/talkback/copyright \
    ${docdir}/talkback/changelog.gz \
"
CONFFILES:${PN} = "\
    ${sysconfdir}/default.env \
    ${sysconfdir}/fw_env.config \
    ${sysconfdir}/env_backup.config \
"
