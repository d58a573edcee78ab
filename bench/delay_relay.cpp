// A TCP relay that holds every piece of data for a fixed time before
// passing it on, in both directions: a round trip through it takes twice
// that. For the latency benchmarks, where the kernel has no netem.
//
//   delay_relay LISTEN_PORT TARGET_PORT ONE_WAY_MS
//
// Listens on 127.0.0.1, prints "ready" once it does, runs until killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The delay is the same for every piece and the clock never goes back, so pieces stand in a queue
// in the order they fall due; looking at the front one is enough.
struct Piece
{
    Clock::time_point due;
    std::string bytes; // empty: the sender closed its side
};

// One direction of a connection.
struct Pipe
{
    // The two pipes of a connection share its two sockets: what one reads from, the other writes
    // to.
    int from = -1;
    int to = -1;
    std::deque<Piece> pending;
    // Bytes read but not yet sent; readInto adds to it, writeDue takes away, and main stops
    // reading at 8 MiB.
    size_t queued = 0;
    // Set when the end of input has been queued, not when it has been passed on; main then no
    // longer polls from.
    bool readDone = false;
    bool writeDone = false;
};

struct Connection
{
    Pipe up;   // client to server
    Pipe down; // server to client
    bool done() const { return up.writeDone && down.writeDone; }
};

sockaddr_in loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    return address;
}

// One thread serves all connections, so a send that blocked on a slow peer would stall the others.
// Without TCP_NODELAY the kernel could hold small pieces back, adding to the fixed delay.
void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Reads what there is; at the end, queues the close.
void readInto(Pipe &pipe, std::chrono::milliseconds delay)
{
    char buffer[65536];
    // Takes 64 KiB at most; poll reports the socket again while more is waiting.
    const ssize_t n = ::read(pipe.from, buffer, sizeof buffer);
    if (n > 0) {
        pipe.pending.push_back({Clock::now() + delay, std::string(buffer, size_t(n))});
        pipe.queued += size_t(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        pipe.readDone = true;
        // The close waits its turn behind the data and is delayed like it, so the other side sees
        // the end after the last byte.
        pipe.pending.push_back({Clock::now() + delay, {}});
    }
}

// Sends the pieces whose time has come, in order, until one is not due yet or the socket takes no
// more.
void writeDue(Pipe &pipe)
{
    while (!pipe.pending.empty() && pipe.pending.front().due <= Clock::now()) {
        Piece &piece = pipe.pending.front();
        // SHUT_WR ends this direction alone; the opposite pipe may still have data to deliver over
        // the same socket.
        if (piece.bytes.empty()) {
            ::shutdown(pipe.to, SHUT_WR);
            pipe.writeDone = true;
            pipe.pending.pop_front();
            return;
        }
        // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE and end the
        // relay with all its connections.
        const ssize_t n = ::send(pipe.to, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            pipe.writeDone = true; // the peer is gone: drop the rest
            pipe.pending.clear();
            return;
        }
        pipe.queued -= size_t(n);
        // After a partial send the rest stays at the front, still due, so main polls for room in
        // the socket.
        piece.bytes.erase(0, size_t(n));
        if (!piece.bytes.empty())
            return;
        pipe.pending.pop_front();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: delay_relay LISTEN_PORT TARGET_PORT ONE_WAY_MS\n");
        return 2;
    }
    const int listenPort = std::atoi(argv[1]);
    const int targetPort = std::atoi(argv[2]);
    const std::chrono::milliseconds delay(std::atoi(argv[3]));

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = loopback(listenPort);
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 64) != 0) {
        std::perror("delay_relay");
        return 1;
    }
    // Printed after listen, so whoever waits for the line can connect at once; flushed because
    // output to a pipe is otherwise held in a buffer.
    std::printf("ready\n");
    std::fflush(stdout);

    std::list<Connection> connections;
    for (;;) {
        // Rebuilt every round. owners runs parallel to fds and names the pipe behind each entry;
        // the listener at index 0 has none.
        std::vector<pollfd> fds {{listener, POLLIN, 0}};
        std::vector<Pipe *> owners {nullptr};
        auto next = Clock::time_point::max();
        for (Connection &c : connections) {
            for (Pipe *pipe : {&c.up, &c.down}) {
                // Reading waits while much is held, so memory stays bounded.
                if (!pipe->readDone && pipe->queued < (8u << 20)) {
                    fds.push_back({pipe->from, POLLIN, 0});
                    owners.push_back(pipe);
                }
                if (!pipe->pending.empty()) {
                    // A front piece that is due needs room in the socket, so poll watches for
                    // that; one that is not due only limits how long poll may sleep.
                    if (pipe->pending.front().due <= Clock::now()) {
                        fds.push_back({pipe->to, POLLOUT, 0});
                        owners.push_back(pipe);
                    } else {
                        next = std::min(next, pipe->pending.front().due);
                    }
                }
            }
        }
        // With no piece waiting for its time, poll sleeps until a socket stirs. Otherwise the wait
        // is rounded up, 2.3 ms to 3, since rounding down would wake it too early and make it spin
        // until the piece is due.
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = int(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count());
        ::poll(fds.data(), fds.size(), std::max(timeout, timeout < 0 ? -1 : 0));

        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in target = loopback(targetPort);
            if (client >= 0 && server >= 0
                && ::connect(server, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0) {
                nonBlocking(client);
                nonBlocking(server);
                // A list does not move its elements when it grows, so the pipe pointers in owners
                // stay valid for the loop below.
                Connection &c = connections.emplace_back();
                c.up.from = c.down.to = client;
                c.up.to = c.down.from = server;
            } else {
                if (client >= 0)
                    ::close(client);
                if (server >= 0)
                    ::close(server);
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            Pipe &pipe = *owners[i];
            // A pipe can have two entries, and the one for its to socket is there just to wake
            // poll. Hang-ups and errors go to readInto too, where read turns them into a queued
            // close.
            if (fds[i].fd == pipe.from && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                readInto(pipe, delay);
        }
        // Goes over all connections, not just those poll reported: a piece that came due by the
        // timeout has no entry in fds.
        for (Connection &c : connections) {
            writeDue(c.up);
            writeDue(c.down);
        }
        for (auto it = connections.begin(); it != connections.end();) {
            // Both directions must have ended, as each socket serves both; up.from and up.to are
            // the connection's two sockets, so each is closed once.
            if (it->done()) {
                ::close(it->up.from);
                ::close(it->up.to);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
}
