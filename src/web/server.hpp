#pragma once
// The HTTP transport: serves a Router on a socket that the caller has already bound and put into
// listening state (the server never binds a port itself). serve() runs the head reader on its
// thread: it accepts every connection (at most MAX_OPEN_CONNECTIONS open, and fewer when the
// process may hold fewer descriptors), taking all that the listening queue (LISTEN_QUEUE long)
// holds each time it looks, and reads the heads of all of them with asynchronous reads,
// so that a slow or idle connection holds no thread. What one calling address may hold is capped
// (web/caller_limits.hpp): its share of the connections (at the cap the connection that has waited
// longest for its head among those whose going makes room is closed, and only when none waits is
// the new one answered 503), of the handler threads and of the bodies in memory; callers on this PC
// find a part of each that the LAN cannot take.
// A connection whose head is whole goes to a handler thread (web/handler_pool.hpp, at most
// MAX_HANDLER_THREADS at once, reused) that serves it and every pipelined request behind it, then
// gives it back to the head reader to wait for its next request; when its caller holds its share
// of the threads it waits for one, holding none, HANDLER_WAIT_MS at most (then 503 with
// Retry-After). A connection serves up to KEEP_ALIVE_MAX_REQUESTS requests. Requests are parsed by
// Boost.Beast (web/request_parser.hpp): the head first, bounded (MAX_HEAD_BYTES, MAX_HEAD_FIELDS,
// and HEAD_DEADLINE_MS for all of it), then the gates (the router's before-hooks) and the body's
// cap decide on the head alone, before a body byte is read or "100 Continue" is sent. A body must
// keep BODY_PACE (408 below it) and a reply REPLY_PACE (web/http_connection.hpp). Multipart uploads
// are streamed to files under `temp_dir` through the file system it is given (the App's; web/form_upload.hpp); other bodies are read into memory
// up to MAX_MEMORY_BODY_BYTES, counted in MEMORY_BODIES_BUDGET_BYTES by their declared length (or
// as they grow), and a body that finds no room waits BODY_BUDGET_WAIT_MS, then 503. A refused
// request is answered at once and, when a body follows its head, ends the connection after a short
// linger (a refused caller's form is read for LINGER_MS at most). Whatever a request throws past
// the router is logged with its route and answered 500, ending the connection. stop() closes every
// connection that waits for a head or between requests at once; a handler reading a body or
// sending a reply sees it within a tenth of a second.
// This file is the head reader and the connections' life; the request pipeline itself is
// web/request_pipeline.hpp. start/stop are called from the main thread; serve() blocks.
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/router.hpp"
#include "platform/file_system.hpp"
#include "web/caller_limits.hpp"
#include "web/form_upload.hpp"

namespace tollmark::web {

constexpr size_t MAX_CONTENT_LENGTH_BYTES = 524288000;   // largest request body (500 MiB)
constexpr size_t MAX_MEMORY_BODY_BYTES = 16 * 1048576;   // non-multipart bodies held in memory
constexpr int HEAD_DEADLINE_MS = 10000;                  // a request's head, from its first byte
constexpr int BODY_READ_TIMEOUT_MS = 5000;               // a body that sends nothing for this long ends (408)
constexpr int KEEP_ALIVE_IDLE_MS = 5000;                 // an idle connection between requests
constexpr size_t KEEP_ALIVE_MAX_REQUESTS = 1000;         // requests served on one connection
constexpr size_t MAX_OPEN_CONNECTIONS = 4096;            // connections open at once, in every state
constexpr int LISTEN_QUEUE = SOMAXCONN;                   // connections the system holds until they are accepted (its maximum)

class HttpServer {
 public:
  // `start_thread` starts handler threads (std::thread when empty; tests make it fail).
  HttpServer(const core::Router& router, platform::FileSystem& files, std::filesystem::path temp_dir, std::function<std::thread(std::function<void()>)> start_thread = {});
  ~HttpServer();

  // Takes ownership of a listening socket descriptor.
  void adopt_socket(int fd);
  // Serves until stop(); returns false when serving could not start.
  bool serve();
  // Serves one connection from `caller_address` on the calling thread until it ends, then closes
  // it (heads read on that thread too; for the fuzz target, whose socket pair has no address).
  void serve_connection(int fd, const std::string& caller_address);
  void stop();
  bool running() const;
  // Fewer open connections than MAX_OPEN_CONNECTIONS (for tests of the cap); before serve().
  void limit_connections(size_t n);
  // Other budgets and shares of bodies and forms than the constants' (for the fuzz target, whose
  // room must run out); before serve() or serve_connection().
  void set_caller_shares(const CallerShares& shares);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Binds a listening TCP socket without address sharing (no SO_REUSEPORT), with TCP_NODELAY so that
// accepted connections inherit it; an IPv6 socket takes IPv4 callers too. Returns the descriptor,
// or -1 with `err` set to errno.
int bind_listen_socket(const std::string& host, int port, int backlog, int& err);
// Makes a listening socket take no more connections (a caller then meets a refusal rather than a
// queue no one reads), without closing its descriptor; from any thread, and harmless on a
// descriptor that is no listening socket.
void stop_listening(int fd);

}  // namespace tollmark::web
