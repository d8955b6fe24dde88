// The outcome of work done on a worker thread, handed back to the Tk thread: a value or the
// exception that the work threw.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>


namespace vamor::client::tk {

template <class T>
class Result {
public:
    static Result success(T value) { return Result(std::move(value), nullptr); }
    static Result failure(std::exception_ptr error) { return Result(std::nullopt, error); }
    // Runs `work` and keeps its value or its exception.
    template <class Work>
    static Result capture(Work& work) noexcept {
        try {
            return success(work());
        } catch (...) {
            return failure(std::current_exception());
        }
    }

    bool ok() const { return !error_; }
    // The value; rethrows the work's exception when it failed.
    T& value() {
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }
    std::exception_ptr exception() const { return error_; }
    // The failure's message (what() of the exception), empty on success.
    std::string error() const { return failure_text(error_); }

private:
    Result(std::optional<T> value, std::exception_ptr error) : value_(std::move(value)), error_(error) {}
    static std::string failure_text(std::exception_ptr error) {
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "未知错误";
        }
    }
    template <class>
    friend class Result;

    std::optional<T> value_;
    std::exception_ptr error_;
};

// Work without a value: only success or the exception.
template <>
class Result<void> {
public:
    static Result success() { return Result(nullptr); }
    static Result failure(std::exception_ptr error) { return Result(error); }
    template <class Work>
    static Result capture(Work& work) noexcept {
        try {
            work();
            return success();
        } catch (...) {
            return failure(std::current_exception());
        }
    }
    bool ok() const { return !error_; }
    void value() const {
        if (error_) std::rethrow_exception(error_);
    }
    std::exception_ptr exception() const { return error_; }
    std::string error() const { return Result<int>::failure_text(error_); }

private:
    explicit Result(std::exception_ptr error) : error_(error) {}
    std::exception_ptr error_;
};

}  // namespace vamor::client::tk
