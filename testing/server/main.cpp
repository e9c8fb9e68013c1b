// norvalet-testserver [--listen 127.0.0.1:PORT] [--ca-out FILE] [--invite CODE]... [--state DIR]
// Prints its base URL as the first line on standard output and serves until standard input
// ends or SIGTERM arrives. With --state it keeps its accounts, its certificate authority and its
// certificate in DIR between runs.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "testing/server/test_server.h"
#include "testing/tls/test_authority.h"

namespace {

using norvalet::testserver::Options;

constexpr char kUsage[] =
    "用法: norvalet-testserver [--listen 127.0.0.1:PORT] [--ca-out FILE] [--invite CODE]... "
    "[--state DIR]\n";

// HOST:PORT, with an IPv6 host in brackets.
bool ParseListen(const std::string& text, Options& options) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string port = text.substr(colon + 1);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long value = std::stoul(port);
  if (value > 65535) return false;
  options.host = text.substr(0, colon);
  options.port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string ca_out;
  std::string state_folder;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--listen" && has_value) {
      if (!ParseListen(argv[++i], options)) {
        std::cerr << "norvalet-testserver: --listen 需要 HOST:PORT\n" << kUsage;
        return 2;
      }
    } else if (arg == "--ca-out" && has_value) {
      ca_out = argv[++i];
    } else if (arg == "--invite" && has_value) {
      options.invite_codes.emplace_back(argv[++i]);
    } else if (arg == "--state" && has_value) {
      // A folder of the caller's: the server keeps its accounts there between runs.
      state_folder = argv[++i];
      std::error_code ec;
      std::filesystem::create_directories(state_folder, ec);
      options.state_file = state_folder + "/server-state.json";
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }

  // Blocked before any thread starts, so only the waiter below ever takes SIGTERM.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  if (!state_folder.empty()) {
    // Its authority and certificate are kept beside its accounts: a client that trusted the
    // server before it stopped trusts it again once it is back.
    auto authority = norvalet::testtls::TestAuthority::LoadOrCreate(state_folder);
    if (!authority) {
      std::cerr << "norvalet-testserver: " << authority.error().Text() << "\n";
      return 1;
    }
    options.authority = std::move(*authority);
  }
  auto server = norvalet::testserver::TestServer::Start(options);
  if (!server) {
    std::cerr << "norvalet-testserver: " << server.error().Text() << "\n";
    return 1;
  }
  if (!ca_out.empty()) {
    std::FILE* f = std::fopen(ca_out.c_str(), "wb");
    const std::string& pem = (*server)->CaCertPem();
    bool ok = f != nullptr && std::fwrite(pem.data(), 1, pem.size(), f) == pem.size();
    if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      std::cerr << "norvalet-testserver: 无法写入 " << ca_out << "\n";
      return 1;
    }
  }
  std::cout << (*server)->BaseUrl() << std::endl;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  auto finish = [&] {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  };
  std::thread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    finish();
  }).detach();
  std::thread([&] {
    char buf[256];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    finish();
  }).detach();
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  (*server)->Stop();
  // The waiter threads may still be blocked in read or sigwait; leave without unwinding them.
  // Leaving that way skips the exit handlers too, so the shared CA file goes here.
  if (const std::string ca_file = norvalet::testtls::SharedCaFile(); !ca_file.empty()) {
    ::unlink(ca_file.c_str());
  }
  std::fflush(stdout);
  std::_Exit(0);
}
