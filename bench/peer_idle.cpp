/*
 * Measures what each system costs while no audio flows. Both public functions start a receiving
 * and a sending process, wait for a log line that shows streaming has begun, and hand the two pids
 * to measure(). It samples both processes before and after a wait and turns the differences into
 * rates. The outcome comes back in a PeerIdle, whose failure text stays empty on success. Ctrl-C
 * shortens the waits through peerInterrupted.
 */
#include "bench/peer_idle.h"

#include "bench/peer_gstreamer.h"
#include "bench/peer_process.h"
#include "bench/peer_talkbackd.h"
#include "board/fpga_map.h"
#include "boardsim/boards/board_create.h"
#include "boardsim/units/daemon_launch.h"
#include "boardsim/units/realtime.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Settles, then measures both over `seconds`.
bool measure(pid_t send, pid_t receive, double seconds, PeerIdle* idle)
{
    // Two seconds for start-up work to die down, so that it falls before the first samples.
    usleep(2000000);
    PeerProcessSample s0 = peerSampleProcess(send), r0 = peerSampleProcess(receive);
    // Short sleeps let an interrupt end the stretch early. The loop can also overrun `seconds` by
    // about one sleep, so the rates below divide by the time between samples instead.
    for (double end = peerNow() + seconds; !peerInterrupted && peerNow() < end;)
        usleep(100000);
    PeerProcessSample s1 = peerSampleProcess(send), r1 = peerSampleProcess(receive);
    double wall = s1.at - s0.at;
    idle->send = peerFigures(s0, s1, wall);
    idle->receive = peerFigures(r0, r1, wall);
    // cpu is still -1 here when either of the two readings it needs failed.
    if (idle->send.cpu < 0 || idle->receive.cpu < 0) {
        idle->failure = "a process ended or could not be read";
        return false;
    }
    return true;
}

}   // namespace

PeerIdle peerIdleTalkbackd(const std::string& boardsim, const std::string& work, double seconds, bool realtime)
{
    PeerIdle idle;
    const std::string decoder = work + "/idle-decoder", encoder = work + "/idle-encoder";
    if (simCreateBoard(decoder, {true, boardIdDecoder}) != 0 || simCreateBoard(encoder, {false, boardId2D54}) != 0 ||
        !simStorePeer("peer_bench", decoder, work + "/idle-decoder-settings.log", "127.0.0.1", false) ||
        !simStorePeer("peer_bench", encoder, work + "/idle-encoder-settings.log", "127.0.0.1", false)) {
        idle.failure = "the idle boards could not be made";
        return idle;
    }
    const int priority = realtime ? simDaemonPriority : 0;
    PeerChild enc = peerChild("idle Encoder daemon", work + "/idle-encoder.log");
    PeerChild dec = peerChild("idle Decoder daemon", work + "/idle-decoder.log");
    // The Decoder daemon is started only if the Encoder daemon was; the && chain for the pipelines
    // below works the same way.
    if (!peerSpawn(&enc, peerDaemonCommand(boardsim, encoder), -1, "", priority) ||
        !peerSpawn(&dec, peerDaemonCommand(boardsim, decoder), -1, "", priority)) {
        idle.failure = "an idle daemon could not be started";
    } else if (!simUnitWaitForLog(&dec.process, dec.log, ">>407... ", 15, &peerInterrupted)) {
        idle.failure = "the idle Decoder daemon did not start its capture\n" + peerLogTail(dec);
    } else {
        // The Decoder captures, so it is the sending side. The result can be ignored because
        // measure() puts its reason in idle.failure.
        measure(dec.process.pid, enc.process.pid, seconds, &idle);
    }
    simUnitStop(&dec.process, SIGTERM, 5);
    simUnitStop(&enc.process, SIGTERM, 5);
    return idle;
}

PeerIdle peerIdleGstreamer(const std::string& work, double seconds, bool realtime)
{
    PeerIdle idle;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Close-on-exec keeps stray pipe ends out of the programs. A sender that inherited in[1] would
    // hold its own input open and could not see end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        idle.failure = std::string("pipe: ") + strerror(errno);
        return idle;
    }
    const int priority = realtime ? simDaemonPriority : 0;
    PeerChild sender = peerChild("idle GStreamer sender", work + "/idle-gst-sender.log");
    PeerChild receiver = peerChild("idle GStreamer receiver", work + "/idle-gst-receiver.log");
    // A port nothing sends to: the sender's datagrams, were there any, go elsewhere.
    const std::string quiet = "49590", unused = "49591";
    bool up =
        peerSpawn(&receiver, peerGstreamerLaunch(peerGstreamerReceiver("127.0.0.1", quiet, peerJitterLatencyMs, false)),
                  out[1], "", priority) &&
        peerSpawn(&sender, peerGstreamerLaunch(peerGstreamerSender("127.0.0.1", unused)), in[0], "", priority);
    // The children have their own copies as descriptor 3. The driver keeps in[1] open without
    // writing, so the sender's read blocks instead of meeting end of file.
    close(out[1]);
    close(in[0]);
    if (!up)
        idle.failure = "an idle pipeline could not be started";
    else if (!simUnitWaitForLog(&sender.process, sender.log, "Setting pipeline to PLAYING", 20, &peerInterrupted) ||
             !simUnitWaitForLog(&receiver.process, receiver.log, "Setting pipeline to PLAYING", 20, &peerInterrupted))
        idle.failure = "an idle pipeline did not start playing";
    else
        measure(sender.process.pid, receiver.process.pid, seconds, &idle);
    // Closing the last write end gives the sender end of file before its SIGINT. out[0] stays open
    // until both are stopped, so the receiver does not lose its reader while running.
    close(in[1]);
    simUnitStop(&sender.process, SIGINT, 5);
    simUnitStop(&receiver.process, SIGINT, 5);
    close(out[0]);
    return idle;
}
