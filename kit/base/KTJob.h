// One unit of background work with its result, error and context. Made and
// queued on the main thread, run on a KTWork worker, finished on the main
// thread, where the callback gets the outcome. Shared by whoever holds it.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class KTJob : public std::enable_shared_from_this<KTJob> {
  public:
    using Action = std::function<void(KTJob&)>;

    KTJob() = default;
    virtual ~KTJob() = default;
    KTJob(const KTJob&) = delete;
    KTJob& operator=(const KTJob&) = delete;

    // Holds the target until finish (releasing the one held before) and records
    // the callback. The callback runs on the main thread with this job.
    void setTarget(std::shared_ptr<void> target, Action action);
    template <class T>
    void setTarget(std::shared_ptr<T> target, void (T::*action)(KTJob&));

    // The work; nothing here. Called on a worker thread unless cancelled first.
    virtual void run() {}
    // Main thread, after run: calls the callback unless cancelled, then in
    // every case lets go of the target and the callback.
    void finish();

    // Any thread, any time: skips run if it has not started, and the callback.
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Not locked: set before queuing, then touched by the worker during run
    // and by the main thread after it.
    const std::any& result() const { return result_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::any& context() const { return context_; }
    const std::shared_ptr<void>& target() const { return target_; }
    void setResult(std::any result) { result_ = std::move(result); }
    void setError(std::optional<std::string> error) { error_ = std::move(error); }
    void setContext(std::any context) { context_ = std::move(context); }

    // Typed reads of result and context: nullptr when absent or of another type.
    template <class V>
    const V* resultAs() const {
        return std::any_cast<V>(&result_);
    }
    template <class V>
    const V* contextAs() const {
        return std::any_cast<V>(&context_);
    }

  private:
    std::shared_ptr<void> target_;
    Action action_;
    std::any result_;
    std::optional<std::string> error_;
    std::any context_;
    std::atomic<bool> cancelled_{false};
};

template <class T>
void KTJob::setTarget(std::shared_ptr<T> target, void (T::*action)(KTJob&)) {
    // The job holds the target until the callback has run, so a plain pointer will do.
    T* const raw = target.get();
    Action call;
    if (raw && action) call = [raw, action](KTJob& job) { (raw->*action)(job); };
    setTarget(std::shared_ptr<void>(std::move(target)), std::move(call));
}
