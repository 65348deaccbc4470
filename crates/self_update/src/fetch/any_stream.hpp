// One stream type for plain and TLS connections alike, so that Beast's HTTP
// reading and writing is compiled once for both: each of those compositions
// instantiated for two stream types cost a third of the client's compile
// time. Only the stream's own read_some and write_some differ behind it, at
// the price of one virtual call per socket read.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/handler_continuation_hook.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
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
        [this](auto handler, boost::asio::mutable_buffer into) {
          read_some(into, Completion(std::move(handler), get_executor()));
        },
        token, boost::beast::buffers_front(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](auto handler, std::vector<boost::asio::const_buffer> from) {
          write_some(std::move(from), Completion(std::move(handler), get_executor()));
        },
        token,
        std::vector<boost::asio::const_buffer>(boost::asio::buffer_sequence_begin(buffers),
                                               boost::asio::buffer_sequence_end(buffers)));
  }

 protected:
  // The caller's handler, erased, with what the erasure would hide from the
  // stream's operations. It runs on the stream's executor, which is the
  // caller's (the strand that the stream was made on): Beast's stream posts
  // to the handler's executor, and Boost 1.81's type-erased one cannot be
  // posted to. And it is a continuation when the caller's handler is one, so
  // that the scheduler runs it on the thread already at work instead of
  // waking another: lost, every socket read of a download crossed threads,
  // which made an HTTPS download a third slower.
  class Completion {
   public:
    using executor_type = boost::asio::any_io_executor;
    using allocator_type = Handler::allocator_type;
    using cancellation_slot_type = Handler::cancellation_slot_type;

    template <class CallersHandler>
    Completion(CallersHandler handler, executor_type executor)
        : continuation_(is_continuation(handler)),
          handler_(std::move(handler)),
          executor_(std::move(executor)) {}

    [[nodiscard]] executor_type get_executor() const noexcept { return executor_; }
    [[nodiscard]] allocator_type get_allocator() const noexcept { return handler_.get_allocator(); }
    [[nodiscard]] cancellation_slot_type get_cancellation_slot() const noexcept {
      return handler_.get_cancellation_slot();
    }
    void operator()(boost::system::error_code error, std::size_t bytes) {
      std::move(handler_)(error, bytes);
    }
    friend bool asio_handler_is_continuation(Completion* completion) {
      return completion->continuation_;
    }

   private:
    template <class CallersHandler>
    static bool is_continuation(CallersHandler& handler) {
      using boost::asio::asio_handler_is_continuation;
      return asio_handler_is_continuation(std::addressof(handler));
    }

    bool continuation_;
    Handler handler_;
    executor_type executor_;
  };

  virtual void read_some(boost::asio::mutable_buffer into, Completion completion) = 0;
  virtual void write_some(std::vector<boost::asio::const_buffer> from, Completion completion) = 0;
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
  void read_some(boost::asio::mutable_buffer into, Completion completion) override {
    stream_.async_read_some(into, std::move(completion));
  }
  void write_some(std::vector<boost::asio::const_buffer> from, Completion completion) override {
    stream_.async_write_some(from, std::move(completion));
  }

  Stream stream_;
};

}  // namespace self_update
