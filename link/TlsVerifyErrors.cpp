#include "link/TlsVerifyErrors.h"

#include "link/TlsErrorText.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace {

int errorsIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int noteError(int ok, X509_STORE_CTX *store)
{
    if (ok)
        return 1;
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (auto *errors = ssl ? static_cast<std::vector<int> *>(SSL_get_ex_data(ssl, errorsIndex())) : nullptr)
        errors->push_back(X509_STORE_CTX_get_error(store));
    // The handshake goes on: the certificate is judged once it is over.
    return 1;
}

} // namespace

void TlsVerifyErrors::verifyPeers(SSL_CTX *context, int extraFlags)
{
    errorsIndex();
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | extraFlags, noteError);
}

void TlsVerifyErrors::attach(SSL *ssl)
{
    m_errors.clear();
    SSL_set_ex_data(ssl, errorsIndex(), &m_errors);
}

QStringList TlsVerifyErrors::texts() const
{
    QStringList texts;
    for (const int error : m_errors)
        texts.append(TlsErrorText::ofCertificateError(error));
    return texts;
}
