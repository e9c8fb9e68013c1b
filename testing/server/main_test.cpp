// The program's command line: its first output line, --ca-out, --invite, loopback-only listen
// addresses, and its ending on end of input or SIGTERM.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/transport/tls.h"
#include "testing/support/tree_paths.h"

namespace norvalet::testserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

// A child process with its standard input and output on pipes.
class Program {
 public:
  // Forks the program with two pipes. The child gets one as standard input and one as standard
  // output, and the parent keeps the opposite ends in stdin_ and stdout_. Standard error stays
  // shared with the test, so error and usage texts never reach FirstLine.
  explicit Program(std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      // The child must not keep in[1]: holding a write end of its own input would keep that input
      // from ever ending, and CloseInput could not stop it.
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      std::string program = NORVALET_TESTSERVER_PROGRAM;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process; 127 shows up as a nonzero status in Wait.
      _exit(127);
    }
    // With out[1] still open in the parent, reads from stdout_ would never report the end of
    // output, and FirstLine and Wait would run into their timeouts.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  // Reaps a child that no test waited for, for example after a failed ASSERT. exited_ keeps it
  // from signalling a process ID that Wait has already released and the system may have given to
  // another process.
  ~Program() {
    CloseInput();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
  }

  // The first line of standard output, without its line feed; empty on end of output or after
  // 10 seconds.
  std::string FirstLine() {
    std::string line;
    char c;
    while (true) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return {};
      // Reading one byte at a time leaves whatever follows the line feed for Wait to drain. If the
      // output ends early, the bytes collected so far are returned, which is an empty string when
      // nothing was printed.
      if (read(stdout_, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }

  // Ends the program's input, which it takes as the request to stop. The -1 makes a second call do
  // nothing, so the destructor can follow a test's own call.
  void CloseInput() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  void Signal(int sig) { kill(pid_, sig); }

  // The exit status once its output ends; -1 when the output stays open for 10 seconds.
  int Wait() {
    char buf[256];
    while (true) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return -1;
      if (read(stdout_, buf, sizeof buf) <= 0) break;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    // A death by signal is mapped as shells do it: SIGTERM (15) gives 143. A result of 0 therefore
    // means that the program handled the signal and left by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
};

// One HTTPS request to the program, trusting the CA file it wrote.
std::pair<int, std::string> Fetch(uint16_t port, const std::string& ca_file, http::verb method,
                                  const std::string& target, const std::string& body = {}) {
  // The client reads the trust store at its first handshake, so the CA file stays named until
  // the request is over.
  struct TrustFile {
    explicit TrustFile(const std::string& file) {
      const char* previous = std::getenv("SSL_CERT_FILE");
      // had tells an unset variable from one set to an empty string, so the destructor restores
      // exactly the earlier state. The environment belongs to the whole process, so two Fetch
      // calls must not overlap on different threads.
      had = previous != nullptr;
      if (had) saved = previous;
      setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TrustFile() {
      if (had) {
        setenv("SSL_CERT_FILE", saved.c_str(), 1);
      } else {
        unsetenv("SSL_CERT_FILE");
      }
    }
    bool had = false;
    std::string saved;
  } trust(ca_file);
  auto ctx = transport::NewClientTlsContext();
  // Any failure before a full response comes back as status 0 with the error text as the body,
  // which the tests print beside the failed expectation.
  if (!ctx) return {0, ctx.error().Text()};
  asio::io_context io;
  beast::ssl_stream<beast::tcp_stream> stream(io, **ctx);
  // The chain alone is not enough: the certificate must also name the address being connected to.
  stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  boost::system::error_code ec;
  beast::get_lowest_layer(stream).socket().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (!ec) stream.handshake(ssl::stream_base::client, ec);
  if (ec) return {0, ec.message()};
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.body() = body;
  req.keep_alive(false);
  req.prepare_payload();
  http::write(stream, req, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  if (!ec) http::read(stream, buffer, res, ec);
  if (ec) return {0, ec.message()};
  return {static_cast<int>(res.result_int()), res.body()};
}

uint16_t PortOf(const std::string& url) {
  return static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

TEST(Program, ServesUntilInputEndsWithItsAuthorityAndInvites) {
  std::string ca_file = ::testing::TempDir() + "/norvalet-testserver-ca.pem";
  // A file left by an earlier run would let the check below pass without this run writing one.
  std::remove(ca_file.c_str());
  Program program({"--ca-out", ca_file, "--invite", "CODE-A"});
  // The program writes its CA file before it prints the URL, so the file can be read without
  // waiting once this returns.
  std::string url = program.FirstLine();
  ASSERT_THAT(url, ::testing::MatchesRegex("https://127\\.0\\.0\\.1:[0-9]+"));
  std::ifstream ca(ca_file);
  std::stringstream pem;
  pem << ca.rdbuf();
  EXPECT_THAT(pem.str(), ::testing::StartsWith("-----BEGIN CERTIFICATE-----"));

  auto health = Fetch(PortOf(url), ca_file, http::verb::get, "/healthz");
  EXPECT_EQ(health.first, 200) << health.second;
  EXPECT_EQ(health.second, R"({"ok":true})");
  // The body lacks the other registration fields. Getting 403 and not 400 shows that the invite
  // code is checked before them.
  auto refused =
      Fetch(PortOf(url), ca_file, http::verb::post, "/v1/register", R"({"inviteCode":"CODE-B"})");
  EXPECT_EQ(refused.first, 403);
  EXPECT_THAT(refused.second, ::testing::HasSubstr("invalid_invite"));

  program.CloseInput();
  EXPECT_EQ(program.Wait(), 0);
  std::remove(ca_file.c_str());
}

// A server restarted on its state folder keeps its authority: a client that kept the first
// run's authority file trusts the second run, on the port it asks for again.
TEST(Program, AStateFolderKeepsTheAuthorityAcrossARestart) {
  const std::string folder = ::testing::TempDir() + "/norvalet-testserver-state";
  // Starting from no folder forces the first run to create the authority that the second one has
  // to load.
  std::filesystem::remove_all(folder);
  const std::string first_ca = folder + "-first-ca.pem";
  uint16_t port = 0;
  {
    // The block ends the first run before the second one asks for the same port.
    Program program({"--state", folder, "--ca-out", first_ca});
    const std::string url = program.FirstLine();
    ASSERT_THAT(url, ::testing::StartsWith("https://127.0.0.1:"));
    port = PortOf(url);
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
  }
  Program again({"--state", folder, "--listen", "127.0.0.1:" + std::to_string(port), "--ca-out",
                 folder + "-second-ca.pem"});
  ASSERT_EQ(again.FirstLine(), "https://127.0.0.1:" + std::to_string(port));
  // Uses the first run's CA file on purpose: the handshake succeeds only if the second run's
  // certificate comes from the same authority.
  auto health = Fetch(port, first_ca, http::verb::get, "/healthz");
  EXPECT_EQ(health.first, 200) << health.second;
  again.CloseInput();
  EXPECT_EQ(again.Wait(), 0);
  std::filesystem::remove_all(folder);
  std::remove(first_ca.c_str());
  std::remove((folder + "-second-ca.pem").c_str());
}

TEST(Program, EndsOnSigterm) {
  Program program({"--listen", "127.0.0.1:0"});
  ASSERT_THAT(program.FirstLine(), ::testing::StartsWith("https://127.0.0.1:"));
  // The program blocks SIGTERM before it prints its URL, so a signal sent now stays pending until
  // the waiter thread takes it, even if that thread has not started yet.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
}

TEST(Program, RefusesBadArguments) {
  // The first two parse as HOST:PORT, so they have to be refused when the server starts. The
  // others fail in the argument loop: no colon, no value, unknown option.
  for (std::vector<std::string> args : {std::vector<std::string>{"--listen", "0.0.0.0:0"},
                                        {"--listen", "192.168.1.1:8443"},
                                        {"--listen", "127.0.0.1"},
                                        {"--listen"},
                                        {"--bogus"}}) {
    Program program(args);
    EXPECT_EQ(program.FirstLine(), "");
    EXPECT_NE(program.Wait(), 0) << args[0];
  }
}

}  // namespace
}  // namespace norvalet::testserver
