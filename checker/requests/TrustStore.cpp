#include "TrustStore.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstdlib>

namespace orvaprobe {
namespace {
std::atomic<int> loadCount{0};

std::string fromEnvironment(const char *name) {
    const char *value = std::getenv(name);
    return value && *value ? value : "";
}
} // namespace

TrustStore::TrustStore(const std::string &systemFile, const std::string &systemDir) {
    std::string file = fromEnvironment("SSL_CERT_FILE");
    std::string dir = fromEnvironment("SSL_CERT_DIR");
    if (file.empty() && dir.empty()) {
        file = systemFile;
        dir = systemDir;
    }
    store_ = X509_STORE_new();
    if (!store_)
        return;
    ++loadCount;
    // A file or folder that cannot be read leaves the store without it: connections that need
    // it fail their verification, as they would with libcurl's own loading.
    if (!file.empty())
        X509_STORE_load_file(store_, file.c_str());
    if (!dir.empty())
        X509_STORE_load_path(store_, dir.c_str());
    // The checks libcurl puts on its own store.
    X509_STORE_set_flags(store_, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

TrustStore &TrustStore::instance(const std::string &systemFile, const std::string &systemDir) {
    static TrustStore store(systemFile, systemDir);
    return store;
}

void TrustStore::attach(SSL_CTX *context) const {
    if (store_)
        SSL_CTX_set1_cert_store(context, store_);
}

int TrustStore::loads() { return loadCount.load(); }

} // namespace orvaprobe
