#pragma once

// IIPImage's server (Debian's iipimage-server) as an oracle for pyramidal
// TIFFs: what an image server makes of a file is what IIIF viewers
// (OpenSeadragon, Mirador) show. It is started through spawn-fcgi on a free
// port of 127.0.0.1, serving the files of one folder, with its log in a
// folder of the test's; each request goes through cgi-fcgi, as a web
// server would pass it on. Nothing listens beyond 127.0.0.1.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace trelvi::test {

// Where Debian installs the server's FastCGI program.
inline constexpr const char* kIipServerProgram =
    "/usr/lib/iipimage-server/iipsrv.fcgi";

// Why the server cannot be run here (what is not installed); empty when it
// can.
std::string IipServerMissing();

// The server's answer to one request: its status (200 when it gave none),
// its headers as it wrote them, and the body.
struct FcgiResponse {
  int Status = 0;
  std::string Headers;
  std::string ContentType;
  std::string Body;
};

// Writes the program's own pyramidal TIFF of `picture` (any file libvips
// reads) to `tif`: libvips makes a plain TIFF of it, which the command line
// at `trelvi` converts with `-f ptif` and `options`. False when either
// step fails.
bool MakeOwnPyramid(const std::string& trelvi, const std::string& picture,
                    const std::string& tif, const std::string& options);

// Splits what a FastCGI program wrote into its CGI headers and its body.
FcgiResponse ParseFcgiOutput(const std::string& output);

class IipServer {
 public:
  // Starts the server for the files under imageFolder (FILESYSTEM_PREFIX),
  // its log and its standard outputs in logFolder. Started() says whether
  // it answers.
  IipServer(const std::string& imageFolder, const std::string& logFolder);
  // Stops the server and waits for it.
  ~IipServer();
  IipServer(const IipServer&) = delete;
  IipServer& operator=(const IipServer&) = delete;

  bool Started() const { return pid_ > 0 && port_ > 0; }
  int Port() const { return port_; }
  // "127.0.0.1:<port>", as cgi-fcgi -connect takes it.
  std::string Address() const;
  // What the server logged so far, to explain a failure.
  std::string Log() const;

  // A GET of the IIIF path (e.g. "/image.tif/info.json"), as a web server
  // at `host` (its Host header) passes on a request for `uriPrefix` + path.
  // The server names the image in info.json after the two.
  FcgiResponse Iiif(const std::string& path,
                    const std::string& host = "127.0.0.1",
                    const std::string& uriPrefix = "/iiif") const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string logFolder_;
};

}  // namespace trelvi::test
