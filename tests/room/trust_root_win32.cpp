// qelt-test-trust: adds a test CA (DER file) to the machine root store of the
// Wine prefix it runs in, or removes it again. Test rig only.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (std::wstring(argv[1]) != L"add" && std::wstring(argv[1]) != L"remove")) {
    std::fputs("usage: qelt-test-trust add|remove CA.der\n", stderr);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fputs("qelt-test-trust: cannot read the certificate\n", stderr);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) {
    std::fputs("qelt-test-trust: cannot open the root store\n", stderr);
    return 1;
  }
  bool ok = false;
  if (std::wstring(argv[1]) == L"add") {
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else if (PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                  static_cast<DWORD>(der.size()))) {
    BYTE hash[20];
    DWORD hashSize = sizeof(hash);
    bool hashed = CertGetCertificateContextProperty(wanted, CERT_HASH_PROP_ID, hash, &hashSize);
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
    ok = found && CertDeleteCertificateFromStore(found);
    CertFreeCertificateContext(wanted);
    // Wine's registry store forgets the deletion when the store closes, so
    // the certificate's key (named by its SHA-1) goes as well.
    if (ok && hashed) {
      wchar_t key[128] = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
      size_t n = wcslen(key);
      for (DWORD i = 0; i < hashSize; ++i) n += swprintf(key + n, 3, L"%02X", hash[i]);
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
    }
  }
  CertCloseStore(store, 0);
  if (!ok) std::fprintf(stderr, "qelt-test-trust: %ls failed (%lu)\n", argv[1], GetLastError());
  return ok ? 0 : 1;
}
