// man_pages: writes the manual pages of the board's programs from their own
// tables, and README's settings reference from the settings table.
//   man_pages DIR         talkbackd.8 boardenv.8 boardctl.8 boardmaint.8 into DIR
//   man_pages --settings  the settings reference as a Markdown table
// The pages in dist/man are its output (a test holds them to it); `make man`
// writes them afresh after a table changed.
#include "tools/chip_tool.h"
#include "tools/maint_tool.h"
#include "tools/man_page.h"
#include "tools/settings_reference.h"
#include "tools/settings_tool.h"
#include "tools/talkbackd_tool.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Each newline is a line break for prose, and the empty line starts a new paragraph. The talkbackd
// and boardmaint pages share this text, so it must read right in both.
constexpr const char* firstBoot =
    "A unit whose root file system has no /etc/app_env.data yet (a new image) has no settings:\n"
    "every look-up leaves its buffer empty and stores nothing. The Decoder then cannot open its\n"
    "sending endpoint (an empty PEER_IP is no host) and ends with status 1, which the unit\n"
    "retries five times in two minutes; the Encoder takes its built-in peer 192.168.0.161.\n"
    "The built-in defaults of PEER_IP and MULTICAST_TTL are stored only into a file that exists.\n"
    "\n"
    "boardmaint defaults makes the file: it copies the stock image /etc/default.env (the role\n"
    "chosen when the package was built), writes the role's factory values over it, and keeps\n"
    "ethaddr, hostname and wifi_ssid from a settings file that had them. Run it once on a new\n"
    "unit, before the daemon (from a first-boot script, or when the image is made), then\n"
    "boardmaint import for the unit's own /tftpboot/config.fac.\n";

constexpr const char* settingsIntro =
    "The settings live in /etc/app_env.data, an 8192-byte image (a CRC-32, then NUL-terminated\n"
    "name=value entries), copied on flash; list them with boardenv print. Factory values are\n"
    "those boardmaint defaults writes; (kept) means the unit's own value is kept.\n"
    "\n";

// An empty readBy marks a setting these programs do not use. It must be an empty string and not a
// null pointer, as it is dereferenced.
bool readByUs(const SettingReference& s) { return *s.readBy != '\0'; }

// One setting as an item of a SETTINGS section.
std::string settingItem(const SettingReference& s)
{
    // The tab makes the line a tagged item in prose, with the name in bold. The clauses below are
    // added to that same line, so they stay in the item's body.
    std::string text = std::string(s.name) + "\t" + s.meaning;
    if (readByUs(s))
        text += std::string(" Read by ") + s.readBy + "; when missing: " + s.whenMissing + ".";
    else
        text += " Not read by these programs: for the board's other software.";
    // Left out when neither role has a value. Equal values are given once, as in "Factory value:
    // 1."; a Decoder value of 5 with an empty Encoder one gives "Decoder 5, Encoder not written."
    if (*s.decoderFactory || *s.encoderFactory) {
        text += " Factory value:";
        if (strcmp(s.decoderFactory, s.encoderFactory) == 0)
            text += std::string(" ") + s.decoderFactory + ".";
        else
            text += std::string(" Decoder ") + (*s.decoderFactory ? s.decoderFactory : "not written") + ", Encoder " +
                    (*s.encoderFactory ? s.encoderFactory : "not written") + ".";
    }
    if (*s.imported)
        text += std::string(" Imported from the key ") + s.imported + ".";
    return text + "\n";
}

// All settings, or only those our programs read.
std::string settingsText(bool onlyRead)
{
    std::string text = settingsIntro;
    // The daemon's page is built with onlyRead and so leaves out the settings meant for other
    // software; the order is the table's in both cases.
    for (const SettingReference& s : settingsReference)
        if (!onlyRead || readByUs(s))
            text += settingItem(s);
    return text;
}

// The other pages of the package, never the page itself.
std::string seeAlso(const char* self, const char* more = "")
{
    std::string text;
    // The comma depends on whether text is still empty and not on the position, so skipping the
    // first name leaves no leading comma: boardctl gets talkbackd(8), boardenv(8), boardmaint(8).
    // A new page must be added to this list by hand.
    for (const char* page : {"talkbackd", "boardenv", "boardctl", "boardmaint"})
        if (strcmp(page, self) != 0)
            text += std::string(text.empty() ? "" : ", ") + page + "(8)";
    return text + more + "\n";
}

// Lines with a tab are the statuses. The line that begins with "opened" has no tab and so
// continues the item for status 1.
constexpr const char* daemonExitStatus =
    "The daemon runs until it is killed; it ends by itself only when start-up fails.\n"
    "0\t--help and --version\n"
    "1\tstart-up failed: /dev/mem or the FPGA could not be mapped, the audio device could not be\n"
    "opened or made, or the network set-up failed (no sending endpoint, no receive socket)\n"
    "2\tan unknown argument (with the usage)\n";

// The empty lines keep each command in a paragraph of its own; without them man would fill the
// lines together.
constexpr const char* daemonExamples =
    "Start, stop and query the daemon through its init script (SysV or BusyBox init):\n"
    "\n"
    "/etc/init.d/talkbackd start; /etc/init.d/talkbackd status\n"
    "\n"
    "or through its systemd unit, and read its output:\n"
    "\n"
    "systemctl enable --now talkbackd.service; journalctl -u talkbackd\n"
    "\n"
    "Run it at normal priority from the init script: RT_PRIORITY= in /etc/default/talkbackd.\n";

// The closing paragraph refers to the commands by their order, so a command moved or added here
// needs a change there as well.
constexpr const char* envExamples =
    "boardenv print PEER_IP MULTICAST_TTL\n"
    "\n"
    "boardenv set PEER_IP 192.168.0.162\n"
    "\n"
    "boardenv get MULTICAST_TTL 1\n"
    "\n"
    "boardenv flash-from-file\n"
    "\n"
    "The first lists two settings, the second changes the peer under the settings lock, the third\n"
    "prints the TTL (storing 1 when it is missing), the last copies the settings file to flash.\n";

constexpr const char* ctlExamples =
    "boardctl fpga-version\n"
    "\n"
    "boardctl spi-mode 2\n"
    "\n"
    "boardctl max9850 8000\n"
    "\n"
    "The first prints the FPGA's version, the second the SPI mode of the Decoder's converter\n"
    "node /dev/spidev28672.2, the last sets the Encoder's converter up for 8000 Hz.\n";

// import gives 0 or 1 on success and 3 on failure, hence the test for at most 1; a plain || after
// the command would take a changed setting for an error.
constexpr const char* maintExamples =
    "A new unit, before its daemon first runs:\n"
    "\n"
    "boardmaint defaults && boardmaint import /tftpboot/config.fac\n"
    "\n"
    "import ends with status 1 when it changed a setting, so a script tells a change from none:\n"
    "\n"
    "boardmaint import; [ $? -le 1 ] || echo \"import failed\"\n";

// A tab splits path and description. The fw_env.config text is two literals joined without a
// newline, so it is still one line and one item.
constexpr const char* settingsFiles =
    "/etc/app_env.data\tthe settings image\n"
    "/etc/fw_env.config\tthe device table of the settings' flash copy; it must name an existing device before the "
    "settings can be read\n"
    "/etc/env_backup.config\tthe device table of restore-from-flash\n"
    "/etc/default.env\tthe stock settings image of the factory defaults\n"
    "/var/run/app_env.lock\tthe settings lock between processes (beside the FPGA's lock flag)\n"
    "/var/run/setenv\tremoved after every update, as a sign of change to the board's other software\n";

int writePages(const char* dir)
{
    // The sections below keep bare pointers into these strings, so the strings are named locals
    // that live until the last page is written; the c_str() of a temporary would dangle.
    const std::string daemonSettings = settingsText(true);
    const std::string allSettings = settingsText(false);
    // Built with the names the programs have on the board, so the pages do not show the
    // simulator's form of the command. The tables too must outlive the pages, which point to them.
    const ToolTable envTable = settingsToolTable("boardenv");
    const ToolTable ctlTable = chipTool("boardctl", "boardctl");
    const ToolTable maintTable = maintTool("boardmaint", "boardmaint");
    const std::string daemonSeeAlso = seeAlso("talkbackd", ", systemd.exec(5)");
    const std::string envSeeAlso = seeAlso("boardenv");
    const std::string ctlSeeAlso = seeAlso("boardctl");
    const std::string maintSeeAlso = seeAlso("boardmaint");

    // Goes between SYNOPSIS and the options. In the figures, G.711 A-law takes one byte a sample,
    // so 1536 samples leave 8 of the 1544 bytes for other data, and at 8000 Hz a frame lasts 1536
    // / 8000 = 0.192 s.
    const ManSection daemonBefore[] = {
        {"DESCRIPTION",
         "talkbackd carries the one-way talkback audio channel between the Encoder and Decoder units over\n"
         "UDP: 8000 Hz, G.711 A-law, one 1544-byte datagram per 1536-sample frame, to port 49500 (a\n"
         "peer) or 49501 (a multicast group). The same program runs on both units; the FPGA's board id\n"
         "decides the role. It runs as root: it needs /dev/mem, the audio device (which it makes when\n"
         "missing), the converters' SPI and I2C nodes and the settings file.\n"},
    };
    // Written in this order after the options and the tool's notes. SETTINGS here is the short
    // list, while the boardenv and boardmaint pages carry the full one.
    const ManSection daemonAfter[] = {
        {"EXIT STATUS", daemonExitStatus},
        {"SETTINGS", daemonSettings.c_str()},
        {"FIRST BOOT", firstBoot},
        {"FILES", "/dev/mem\tthe FPGA's registers\n"
                  "/dev/codec_audioB\tthe audio frame device (character device 252, made when missing)\n"
                  "/dev/spidev28672.2\tthe Decoder's AK5701 converter\n"
                  "/dev/i2c-sw\tthe Encoder's MAX9850 converter, through the I2C bridge\n"
                  "/etc/app_env.data\tthe settings (see boardenv(8))\n"
                  "/etc/fw_env.config\tthe settings' device table\n"
                  "/var/run/app_env.lock\tthe settings lock it shares with the tools\n"
                  "/etc/init.d/talkbackd\tthe SysV/BusyBox init script: start, stop, restart, status\n"
                  "/etc/default/talkbackd\tread by the init script when present: RT_PRIORITY (50; empty for normal "
                  "priority)\n"
                  "/var/run/talkbackd.pid\tthe init script's record of the running daemon\n"
                  "/usr/lib/systemd/system/talkbackd.service\tthe systemd unit\n"},
        {"EXAMPLES", daemonExamples},
        {"SEE ALSO", daemonSeeAlso.c_str()},
    };
    const ManSection envBefore[] = {
        {"DESCRIPTION", "boardenv lists, reads and changes the unit's settings in /etc/app_env.data, and copies them\n"
                        "to and from flash. set, get and compare take the settings lock (a flag in the FPGA and a\n"
                        "file lock), as the daemon and the maintenance tool do.\n"},
    };
    // EXIT STATUS is not listed here because the page entry below gives that title to the notes of
    // the settings tool's table, which come before these sections.
    const ManSection envAfter[] = {
        {"SETTINGS", allSettings.c_str()},
        {"FILES", settingsFiles},
        {"EXAMPLES", envExamples},
        {"SEE ALSO", envSeeAlso.c_str()},
    };
    const ManSection ctlBefore[] = {
        {"DESCRIPTION", "boardctl reaches the board's chips at register level from the shell: the spidev nodes, the\n"
                        "converters' set-ups, the GV760x and ICS307, the codec control device, the I2C bridge and\n"
                        "the FPGA version.\n"},
    };
    const ManSection ctlAfter[] = {
        {"EXIT STATUS", "0 done, 1 the operation failed, 2 bad input (with the usage).\n"},
        {"FILES", "/dev/spidev28672.0, .1, .2\tthe SPI chips\n"
                  "/dev/i2c-sw, /dev/spi-sw\tthe board's I2C and SPI bridges\n"
                  "/dev/codec\tthe codec control device\n"
                  "/dev/mem\tthe FPGA's registers\n"},
        {"EXAMPLES", ctlExamples},
        {"SEE ALSO", ctlSeeAlso.c_str()},
    };
    const ManSection maintBefore[] = {
        {"DESCRIPTION", "boardmaint provisions the unit (the factory configuration import and the factory defaults)\n"
                        "and carries the board's maintenance helpers.\n"},
    };
    // EXIT STATUS is spelled out here, as the maintenance table has no notes that could carry it.
    const ManSection maintAfter[] = {
        {"FIRST BOOT", firstBoot},
        {"SETTINGS", allSettings.c_str()},
        {"FILES", "/tftpboot/config.fac\tthe factory configuration, key=value lines\n"
                  "/etc/default.env\tthe stock settings image the factory defaults start from\n"
                  "/etc/app_env.data\tthe settings they write\n"
                  "/tmp/.debug_log\tthe import's debug log\n"},
        {"EXIT STATUS", "As each command says; 2 for bad input (with the usage).\n"},
        {"EXAMPLES", maintExamples},
        {"SEE ALSO", maintSeeAlso.c_str()},
    };

    // The pointers and spans refer to locals of this function, so the records are good only until
    // it returns. The fifth field is the title under which the table's notes appear.
    const ManPage pages[] = {
        {"talkbackd", 8, "talkback audio link daemon of the Encoder and Decoder boards", &talkbackdTool, "OPERATION",
         daemonBefore, daemonAfter},
        {"boardenv", 8, "the board's settings tool", &envTable, "EXIT STATUS", envBefore, envAfter},
        {"boardctl", 8, "the board's chip tool", &ctlTable, "NOTES", ctlBefore, ctlAfter},
        {"boardmaint", 8, "the board's provisioning and maintenance tool", &maintTable, "NOTES", maintBefore,
         maintAfter},
    };
    for (const ManPage& page : pages) {
        std::string path = std::string(dir) + "/" + page.name + "." + std::to_string(page.section);
        // Mode "w" empties an existing page first. DIR must already exist, since fopen makes no
        // directories. The first failure ends the run and leaves the pages already written in
        // place.
        FILE* out = fopen(path.c_str(), "w");
        if (!out) {
            perror(path.c_str());
            return 1;
        }
        writeManPage(page, out);
        // Buffered text may reach the disk only now, so a full disk can first show up in fclose;
        // without this test a page cut short there would count as written.
        if (fclose(out) != 0) {
            perror(path.c_str());
            return 1;
        }
    }
    return 0;
}

// README's table: a cell's '|' would end it, and none of the texts has one.
void settingsMarkdown()
{
    // The row format below must keep these six columns in this order.
    puts("| setting | read by | when missing | factory value (Decoder / Encoder) | imported from | what it does |");
    puts("|---|---|---|---|---|---|");
    for (const SettingReference& s : settingsReference) {
        // Equal values are shown once, and two empty ones as a single dash. Otherwise both sides
        // are shown, so a value of 5 for the Decoder alone becomes "5 / -".
        std::string factory = strcmp(s.decoderFactory, s.encoderFactory) == 0
                                  ? std::string(*s.decoderFactory ? s.decoderFactory : "-")
                                  : std::string(*s.decoderFactory ? s.decoderFactory : "-") + " / " +
                                        (*s.encoderFactory ? s.encoderFactory : "-");
        printf("| %s | %s | %s | %s | %s | %s |\n", s.name, *s.readBy ? s.readBy : "-",
               *s.whenMissing ? s.whenMissing : "-", factory.c_str(), *s.imported ? s.imported : "-", s.meaning);
    }
}

}   // namespace

int main(int argc, char** argv)
{
    // Tested before the usage check, which refuses an argument that begins with a minus sign and
    // would refuse --settings as well.
    if (argc == 2 && strcmp(argv[1], "--settings") == 0) {
        settingsMarkdown();
        return 0;
    }
    // argc is tested first, so argv[1] is read only when it exists. A mistyped option gets the
    // usage instead of being taken for a directory; a directory whose name does begin with a minus
    // sign can be given as ./-name.
    if (argc != 2 || argv[1][0] == '-') {
        fputs("usage: man_pages DIR | man_pages --settings\n", stderr);
        return 2;
    }
    return writePages(argv[1]);
}
