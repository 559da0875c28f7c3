#include "audio/receive_play.h"

#include "audio/audio_device.h"
#include "audio/companding.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

void expandFrame(AudioFrame* frame)
{
    // Descending: every code is read before a sample lands on its byte.
    auto* bytes = reinterpret_cast<uint8_t*>(frame);
    for (size_t j = audioFrameSamples; j-- > 0;) {
        int16_t sample = compandTables.alawToLin[bytes[audioHeaderBytes + j]];
        memcpy(bytes + audioHeaderBytes + 2 * j, &sample, sizeof sample);
    }
}

void receiveAndPlay(const UdpEndpoint* endpoint)
{
    static AudioFrame frame;
    audioCommand(AUDIO_REQ_SETUP_13);
    audioCommand(AUDIO_REQ_SETUP_11);
    audioCommand(AUDIO_REQ_SETUP_12);
    audioCommand(AUDIO_REQ_SETUP_11);

    const bool multicast = isMulticastAddr(endpoint->addr.sin_addr.s_addr);
    for (;;) {
        // Every waiting datagram is taken before the pause: one a pause
        // would cap the loop near the pause rate, and a flood of strangers
        // would fill the socket's buffer and push out the peer's frames.
        for (;;) {
            sockaddr_in sender{};
            socklen_t senderLen = sizeof sender;
            ssize_t n = recvfrom(endpoint->sockfd, &frame, compressedFrameBytes, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLen);
            if (n < 0)
                break;
            if (!multicast && sender.sin_addr.s_addr != endpoint->addr.sin_addr.s_addr) {
                printf("audio recevied from unknown device(%s)!\n", inet_ntoa(sender.sin_addr));
                continue;
            }
            // A short datagram would be played with the last frame's leftovers read
            // as codes: drop it. A longer one arrives cut to its first 1544 bytes.
            if (static_cast<size_t>(n) < compressedFrameBytes)
                continue;
            expandFrame(&frame);
            writeAudioFrame(&frame);
        }
        usleep(3);
    }
}
