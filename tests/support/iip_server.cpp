/*
 * Runs IIPImage's FastCGI program under spawn-fcgi on a loopback port and sends it IIIF requests
 * for tests. The constructor returns at once when IipServerMissing reports a missing program.
 * Otherwise it makes up to five attempts: it picks a port with FreePort, forks a child that execs
 * spawn-fcgi with a fixed environment, and polls until the port accepts connections or the child
 * exits. pid_ and port_ are set together only on success, which is what Started() tests. Iiif
 * shells out to cgi-fcgi, saves the output to a scratch file and splits it with ParseFcgiOutput.
 * The destructor sends SIGTERM, then SIGKILL after five seconds.
 */
#include "support/iip_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "support/fixtures.h"
#include "support/oracles.h"

namespace trelvi::test {

namespace {

// A port of 127.0.0.1 free right now: the system picks it for a socket
// bound to port 0. Another program may take it before the server binds
// it; the server then fails to start and another port is tried.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t size = sizeof a;
  int port = 0;
  // The port stays 0 when bind or getsockname fails, and the constructor treats 0 as a wasted
  // attempt.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  // Closing the probe socket releases the port so that spawn-fcgi can bind it.
  close(s);
  return port;
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  // A successful connect means something listens on the port; nothing is sent before the socket is
  // closed.
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string ReadText(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return {};
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

std::string IipServerMissing() {
  // The checks run in this order, and only the first missing prerequisite is reported.
  if (access(kIipServerProgram, X_OK) != 0)
    return std::string(kIipServerProgram) +
           " is not installed (iipimage-server; scripts/install-deps.sh "
           "installs it)";
  if (!HaveCommand("spawn-fcgi"))
    return "spawn-fcgi is not installed (scripts/install-deps.sh installs it)";
  if (!HaveCommand("cgi-fcgi"))
    return "cgi-fcgi is not installed (libfcgi-bin; scripts/install-deps.sh "
           "installs it)";
  return {};
}

FcgiResponse ParseFcgiOutput(const std::string& output) {
  FcgiResponse r;
  // Lines may end in CR LF or in LF alone; the first blank line ends the
  // headers, whatever the body holds after it.
  const std::size_t crlf = output.find("\r\n\r\n");
  const std::size_t lf = output.find("\n\n");
  // npos compares greater than any position, so whichever separator occurs first wins, and one
  // that is absent never wins; for "Status: 404\n\nx", lf is 11 and crlf is npos, so bare is true
  // and the body starts at 13.
  const bool bare = lf < crlf;
  const std::size_t end = bare ? lf : crlf;
  const std::size_t skip = bare ? 2 : 4;
  // Without a blank line the whole output becomes the body and Status stays 0, which tells it
  // apart from a header-less 200.
  if (end == std::string::npos) {
    r.Body = output;
    return r;
  }
  r.Headers = output.substr(0, end);
  r.Body = output.substr(end + skip);
  // Any output with a header block counts as 200 unless a Status line overrides it.
  r.Status = 200;
  std::size_t at = 0;
  while (at < r.Headers.size()) {
    std::size_t eol = r.Headers.find('\n', at);
    if (eol == std::string::npos) eol = r.Headers.size();
    std::string line = r.Headers.substr(at, eol - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto value = [&](const char* name) -> const char* {
      const std::size_t n = std::strlen(name);
      // The name is compared case-insensitively, and the line must be longer than the name, so a
      // header with an empty value is not matched.
      return line.size() > n && strncasecmp(line.c_str(), name, n) == 0
                 ? line.c_str() + n
                 : nullptr;
    };
    if (const char* v = value("Status: "))
      r.Status = std::atoi(v);
    else if (const char* type = value("Content-Type: "))
      r.ContentType = type;
    at = eol + 1;
  }
  return r;
}

IipServer::IipServer(const std::string& imageFolder,
                     const std::string& logFolder)
    : logFolder_(logFolder) {
  if (!IipServerMissing().empty()) return;
  for (int attempt = 0; attempt < 5 && !Started(); ++attempt) {
    const int port = FreePort();
    // A failed probe still uses up one of the five attempts.
    if (port == 0) continue;
    const std::string out = logFolder_ + "/spawn-fcgi.log";
    const pid_t pid = fork();
    if (pid == 0) {
      // Gone with the test, even one that dies before stopping it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int in = open("/dev/null", O_RDONLY);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      // stdin reads /dev/null; stdout and stderr are appended to spawn-fcgi.log.
      dup2(in, 0);
      dup2(o, 1);
      dup2(o, 2);
      // The server's whole environment: nothing of the test's, no memcached,
      // its log beside the test's files.
      const std::string prefix = "FILESYSTEM_PREFIX=" + imageFolder;
      const std::string log = "LOGFILE=" + logFolder_ + "/iipsrv.log";
      const char* env[] = {prefix.c_str(),
                           log.c_str(),
                           "VERBOSITY=2",
                           "JPEG_QUALITY=95",
                           "MAX_IMAGE_CACHE_SIZE=10",
                           nullptr};
      const std::string portText = std::to_string(port);
      // -n: spawn-fcgi binds the socket and becomes the server, so that
      // its process is the one to stop.
      const char* argv[] = {"/usr/bin/spawn-fcgi",
                            "-n",
                            "-a",
                            "127.0.0.1",
                            "-p",
                            portText.c_str(),
                            "--",
                            kIipServerProgram,
                            nullptr};
      // execve takes the env array as the complete environment and does no PATH search, so the
      // program path must be absolute.
      execve(argv[0], const_cast<char* const*>(argv),
             const_cast<char* const*>(env));
      // This line is reached only if execve fails; the parent sees the exit and tries another
      // port.
      _exit(127);
    }
    // A failed fork ends all attempts and leaves Started() false.
    if (pid < 0) return;
    // Ready once the port takes connections; gone if the bind failed.
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool exited = false;
    while (std::chrono::steady_clock::now() < giveUp) {
      int status = 0;
      // With WNOHANG, waitpid returns pid only once the child has exited, for example after
      // spawn-fcgi fails to bind a port taken in the meantime; that call also reaps it.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      if (Accepts(port)) {
        pid_ = pid;
        port_ = port;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout the child is still running, so it is killed and reaped to leave no zombie before
    // the next attempt.
    if (!exited && !Started()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

IipServer::~IipServer() {
  // pid_ is set only after a successful start, so there is nothing to stop otherwise.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // waitpid returns 0 while the child is still running; either a reaped pid or an error ends the
  // loop.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string IipServer::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string IipServer::Log() const {
  return ReadText(logFolder_ + "/spawn-fcgi.log") +
         ReadText(logFolder_ + "/iipsrv.log");
}

FcgiResponse IipServer::Iiif(const std::string& path, const std::string& host,
                             const std::string& uriPrefix) const {
  if (!Started()) return {};
  TempDir scratch;
  const std::string body = scratch.File("response");
  // env -i gives cgi-fcgi only the listed variables. QUERY_STRING carries the path after "IIIF=",
  // and REQUEST_URI and HTTP_HOST are what the server builds the image id from.
  const std::string command =
      "env -i PATH=/usr/bin:/bin REQUEST_METHOD=GET " +
      Quote("QUERY_STRING=IIIF=" + path) + " " +
      Quote("REQUEST_URI=" + uriPrefix + path) + " " +
      Quote("HTTP_HOST=" + host) +
      " SERVER_NAME=127.0.0.1 SERVER_PROTOCOL=HTTP/1.1 cgi-fcgi -bind "
      "-connect " +
      Address() + " > " + Quote(body);
  // A nonzero exit status from the shell gives an empty response with Status 0.
  if (Shell(command) != 0) return {};
  return ParseFcgiOutput(ReadText(body));
}

bool MakeOwnPyramid(const std::string& trelvi, const std::string& picture,
                    const std::string& tif, const std::string& options) {
  TempDir work;
  const std::string plain = work.File("picture.tif");
  const std::string out = work.File("out");
  std::error_code error;
  std::filesystem::create_directories(out, error);
  // The command line is not run when the vips copy fails; options is inserted unquoted, so it may
  // carry several arguments.
  if (Shell("vips copy " + Quote(picture) + " " + Quote(plain)) != 0 ||
      Shell(Quote(trelvi) + " convert " + Quote(plain) + " -f ptif " + options +
            " -q -y -o " + Quote(out)) != 0)
    return false;
  // The converter's output is expected at out/picture.tif, named after the plain input; a failed
  // copy sets error, and the function returns false.
  std::filesystem::copy_file(out + "/picture.tif", tif,
                             std::filesystem::copy_options::overwrite_existing,
                             error);
  return !error;
}

}  // namespace trelvi::test
