#pragma once
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_st X509_STORE;

namespace orvaprobe {

// The certificates every secure connection of a run is verified against. Parsing a CA bundle
// costs far more than a handshake, so it is loaded once per process and handed to each
// connection's context, instead of libcurl loading it again for every connection.
class TrustStore {
  public:
    // SSL_CERT_FILE and SSL_CERT_DIR when either is set, the system's store otherwise.
    // `systemFile` and `systemDir` are libcurl's own defaults.
    static TrustStore &instance(const std::string &systemFile, const std::string &systemDir);

    // Puts the shared store into a connection's context; what libcurl's context callback calls.
    void attach(SSL_CTX *context) const;

    // How many times certificates were loaded in this process: one per run.
    static int loads();

    TrustStore(const TrustStore &) = delete;
    TrustStore &operator=(const TrustStore &) = delete;

  private:
    TrustStore(const std::string &systemFile, const std::string &systemDir);
    ~TrustStore();
    X509_STORE *store_ = nullptr;
};

} // namespace orvaprobe
