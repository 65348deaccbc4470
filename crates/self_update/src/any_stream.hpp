// One stream type for plain and TLS connections alike, so that Beast's HTTP
// reading and writing is compiled once for both: each of those compositions
// instantiated for two stream types cost a third of the client's compile
// time. Only the stream's own read_some and write_some differ behind it, at
// the price of one virtual call per socket read.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <utility>
#include <vector>

namespace self_update {

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Signature = void(boost::system::error_code, std::size_t);
  using Handler = boost::asio::any_completion_handler<Signature>;

  virtual ~AnyStream() = default;
  virtual executor_type get_executor() = 0;
  // The TCP stream beneath, which a time-out closes.
  virtual boost::beast::tcp_stream& tcp() = 0;

  // Reads into the first buffer of `buffers`: a read may always take less
  // than offered, and Beast's buffers offer one.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](Handler handler, boost::asio::mutable_buffer into) {
          read_some(into, std::move(handler));
        },
        token, boost::beast::buffers_front(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](Handler handler, std::vector<boost::asio::const_buffer> from) {
          write_some(std::move(from), std::move(handler));
        },
        token,
        std::vector<boost::asio::const_buffer>(boost::asio::buffer_sequence_begin(buffers),
                                               boost::asio::buffer_sequence_end(buffers)));
  }

 protected:
  virtual void read_some(boost::asio::mutable_buffer into, Handler handler) = 0;
  virtual void write_some(std::vector<boost::asio::const_buffer> from, Handler handler) = 0;
};

// `Stream` (a beast::tcp_stream, or a TLS stream over one) as an AnyStream;
// a reference type leaves the stream with its owner.
template <class Stream>
class AnyStreamOf final : public AnyStream {
 public:
  explicit AnyStreamOf(Stream stream) : stream_(std::forward<Stream>(stream)) {}

  executor_type get_executor() override { return stream_.get_executor(); }
  boost::beast::tcp_stream& tcp() override { return boost::beast::get_lowest_layer(stream_); }

 private:
  // The handler is bound to the stream's executor, which is the caller's
  // (the strand that the stream was made on): Beast's stream posts to the
  // handler's executor, and Boost 1.81's type-erased one cannot be posted to.
  void read_some(boost::asio::mutable_buffer into, Handler handler) override {
    stream_.async_read_some(into,
                            boost::asio::bind_executor(stream_.get_executor(), std::move(handler)));
  }
  void write_some(std::vector<boost::asio::const_buffer> from, Handler handler) override {
    stream_.async_write_some(
        from, boost::asio::bind_executor(stream_.get_executor(), std::move(handler)));
  }

  Stream stream_;
};

}  // namespace self_update
