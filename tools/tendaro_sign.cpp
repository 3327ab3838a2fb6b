// tendaro-sign: the maker's signing program for releases.
//
//   tendaro-sign keygen PRIVATE_KEY_FILE
//       makes a new Ed25519 key pair, writes the private key (PEM, PKCS #8,
//       readable by the owner only; an existing file is never replaced) and
//       prints the public key as 64 hexadecimal digits.
//   tendaro-sign public PRIVATE_KEY_FILE
//       prints the public key of a private key file.
//   tendaro-sign manifest PRIVATE_KEY_FILE MANIFEST_JSON RELEASE_FILE [APP_SLUG [OS]]
//       prints the manifest with "binary_sha256", "binary_signature" and
//       "signature" filled in for the release file ("app_slug" and "os",
//       when missing, from the arguments: by default "tendaro" and
//       "linux64").
//   tendaro-sign file PRIVATE_KEY_FILE FILE
//       prints the Base64 signature of a file's bytes.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "crypto.h"
#include "paths.h"
#include "update_signature.h"

namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

int Usage() {
  std::cerr << "Usage:\n"
               "  tendaro-sign keygen PRIVATE_KEY_FILE\n"
               "  tendaro-sign public PRIVATE_KEY_FILE\n"
               "  tendaro-sign manifest PRIVATE_KEY_FILE MANIFEST_JSON RELEASE_FILE [APP_SLUG [OS]]\n"
               "  tendaro-sign file PRIVATE_KEY_FILE FILE\n";
  return 2;
}

int Fail(const std::string& message) {
  std::cerr << "Error: " << message << "\n";
  return 1;
}

bool WriteKey(const std::string& path, const std::string& seed) {
  TKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                        seed.size()),
           &EVP_PKEY_free);
  if (!key) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::FILE* file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    return false;
  }
  const bool written = PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(file) == 0 && written;
}

bool ReadKey(const std::string& path, std::string& seed) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  TKey key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::fclose(file);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return false;
  seed.assign(platform::kEd25519KeySize, '\0');
  size_t length = seed.size();
  return EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &length) == 1 &&
         length == platform::kEd25519KeySize;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1], keyPath = argv[2];
  std::string seed;
  if (command == "keygen") {
    if (argc != 3) return Usage();
    std::string publicKey;
    if (!platform::Ed25519NewKey(seed, publicKey)) return Fail("no key could be made");
    if (!WriteKey(keyPath, seed)) return Fail("could not write " + keyPath + " (it must not exist yet)");
    std::cout << platform::HexLower(publicKey) << "\n";
    return 0;
  }
  if (!ReadKey(keyPath, seed)) return Fail("could not read an Ed25519 private key from " + keyPath);
  if (command == "public" && argc == 3) {
    std::cout << platform::HexLower(platform::Ed25519PublicKey(seed)) << "\n";
    return 0;
  }
  if (command == "file" && argc == 4) {
    std::string bytes;
    if (!platform::ReadWholeFile(argv[3], bytes)) return Fail(std::string("could not read ") + argv[3]);
    std::cout << platform::Base64Encode(platform::Ed25519Sign(seed, bytes)) << "\n";
    return 0;
  }
  if (command == "manifest" && argc >= 5 && argc <= 7) {
    std::string text, bytes;
    if (!platform::ReadWholeFile(argv[3], text)) return Fail(std::string("could not read ") + argv[3]);
    if (!platform::ReadWholeFile(argv[4], bytes)) return Fail(std::string("could not read ") + argv[4]);
    ojson manifest = ojson::parse(text, nullptr, false);
    if (!manifest.is_object()) return Fail(std::string(argv[3]) + " does not hold a JSON object");
    const std::string slug = argc >= 6 ? argv[5] : "tendaro", os = argc >= 7 ? argv[6] : "linux64";
    if (!suite::release::SignRelease(manifest, seed, bytes, slug, os)) return Fail("the release could not be signed");
    std::cout << manifest.dump(2) << "\n";
    return 0;
  }
  return Usage();
}
