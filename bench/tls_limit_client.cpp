// The machine's limit for send's exchange over TLS: limit_client's shape (K non-blocking
// connections over T threads, each thread its own epoll set), each exchange a TLS handshake over
// a new connection, the frame in two writes, the reply read until it is whole, close. OpenSSL is
// used directly, with ONE SSL_CTX for the whole run shared by every thread: a full handshake per
// connection by default; with --resume each connection offers the last session of its thread,
// and the line counts how many handshakes resumed one. Without --ca the receiver's certificate
// is not verified; with it, it must chain to FILE's certificates and name the address.
//   tls_limit_client --port PORT --count N [--connections K] [--threads T] [--frame NAME]
//                    [--rate R] [--address 127.x.y.z|::1] [--ca FILE] [--resume]
// No SNI is sent: the address is always a literal, as send sends none for one.
#include "LimitClient.h"

#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

namespace {

using LimitClient::Step;

// What the connections of a thread share: the run's context and the thread's last session.
struct ThreadTls
{
    SSL_CTX *context = nullptr;
    SSL_SESSION *lastSession = nullptr;
};

class TlsConnection
{
public:
    TlsConnection(const LimitClient::Options &options, const LimitClient::Address &address, const LimitClient::Frame &frame,
                  ThreadTls &tls)
        : m_options(&options)
        , m_address(&address)
        , m_frame(&frame)
        , m_tls(&tls)
    {
    }

    bool start(int poll, uint32_t index)
    {
        m_sent = 0;
        m_got = 0;
        m_handshaken = false;
        m_fd = ::socket(m_address->family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        const int yes = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (::connect(m_fd, m_address->get(), m_address->length) != 0 && errno != EINPROGRESS)
            return false;
        m_ssl = SSL_new(m_tls->context);
        SSL_set_fd(m_ssl, m_fd);
        SSL_set_connect_state(m_ssl);
        if (!m_options->caFile.empty())
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), m_options->address.c_str());
        if (m_options->resume && m_tls->lastSession)
            SSL_set_session(m_ssl, m_tls->lastSession);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLET;
        event.data.u32 = index;
        return ::epoll_ctl(poll, EPOLL_CTL_ADD, m_fd, &event) == 0;
    }

    // Edge-triggered: each stage goes on until OpenSSL says it would block, as only then is the
    // next edge sure to come (OpenSSL may hold bytes read already).
    Step step(uint32_t)
    {
        if (!m_handshaken) {
            const int done = SSL_do_handshake(m_ssl);
            if (done != 1)
                return wouldBlock(done) ? Step::Busy : Step::Failed;
            m_handshaken = true;
        }
        const std::string &bytes = m_frame->bytes;
        while (m_sent < bytes.size()) {
            const size_t partEnd = m_sent < m_frame->split ? m_frame->split : bytes.size();
            const int n = SSL_write(m_ssl, bytes.data() + m_sent, int(partEnd - m_sent));
            if (n <= 0)
                return wouldBlock(n) ? Step::Busy : Step::Failed;
            m_sent += size_t(n);
        }
        for (;;) {
            const int n = SSL_read(m_ssl, m_reply + m_got, int(sizeof m_reply - m_got));
            if (n > 0) {
                m_got += size_t(n);
                if (m_got >= LimitClient::ReplyBytes)
                    return Step::Answered;
                continue;
            }
            if (wouldBlock(n))
                return Step::Busy;
            // The receiver's close, with or without its close_notify, ends the reply.
            return m_got > 0 ? Step::Answered : Step::Failed;
        }
    }

    void finish(bool answered, LimitClient::Tally &tally)
    {
        if (m_ssl) {
            if (m_handshaken) {
                ++tally.handshakes;
                tally.resumed += SSL_session_reused(m_ssl) ? 1 : 0;
            }
            if (answered && m_options->resume) {
                if (SSL_SESSION *session = SSL_get1_session(m_ssl)) {
                    SSL_SESSION_free(m_tls->lastSession);
                    m_tls->lastSession = session;
                }
            }
            // Closed without a close_notify of its own, but not as a failure: OpenSSL would
            // otherwise take the session for a bad one and never offer it again.
            SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        ERR_clear_error();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    bool wouldBlock(int result) const
    {
        const int error = SSL_get_error(m_ssl, result);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }

    const LimitClient::Options *m_options;
    const LimitClient::Address *m_address;
    const LimitClient::Frame *m_frame;
    ThreadTls *m_tls;
    int m_fd = -1;
    SSL *m_ssl = nullptr;
    bool m_handshaken = false;
    size_t m_sent = 0;
    size_t m_got = 0;
    char m_reply[64];
};

} // namespace

int main(int argc, char *argv[])
{
    const std::optional<LimitClient::Options> options = LimitClient::parseOptions(argc, argv, true);
    if (!options)
        return 2;
    const std::optional<LimitClient::Address> address = LimitClient::loopbackAddress(options->address, options->port);
    const std::optional<LimitClient::Frame> frame = LimitClient::namedFrame(options->frame);
    if (!address || !frame)
        return 2;

    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (options->caFile.empty()) {
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    } else {
        if (SSL_CTX_load_verify_locations(context, options->caFile.c_str(), nullptr) != 1) {
            std::fprintf(stderr, "tls_limit_client: cannot read the certificates of %s\n", options->caFile.c_str());
            return 2;
        }
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    std::vector<ThreadTls> perThread(size_t(options->threads), ThreadTls{context, nullptr});
    const int status = LimitClient::run<TlsConnection>(
        *options, [&](int thread) { return TlsConnection(*options, *address, *frame, perThread[size_t(thread)]); });
    for (const ThreadTls &tls : perThread)
        SSL_SESSION_free(tls.lastSession);
    SSL_CTX_free(context);
    return status;
}
