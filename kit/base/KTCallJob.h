// The job the application queues: runs a work operation of a worker object on
// a worker thread, keeps what it returns as the result, and hands the job to a
// target's callback on the main thread. Holds the worker until destroyed.
#pragma once

#include <any>
#include <functional>
#include <memory>

#include "KTJob.h"

class KTCallJob : public KTJob {
  public:
    using Work = std::function<std::any(KTJob&)>;

    // A job that calls work(job) and keeps worker alive while the job lives;
    // its context and target are set. Not queued by this call.
    static std::shared_ptr<KTCallJob> call(std::shared_ptr<void> worker, Work work,
                                           std::any context, std::shared_ptr<void> target = nullptr,
                                           Action action = nullptr);
    // The same with a target's member as the callback.
    template <class T>
    static std::shared_ptr<KTCallJob> call(std::shared_ptr<void> worker, Work work,
                                           std::any context, std::shared_ptr<T> target,
                                           void (T::*action)(KTJob&));

    // worker->*work and target->*action: the application's usual form, where
    // worker and target are often the same object.
    template <class W, class T>
    static std::shared_ptr<KTCallJob> call(std::shared_ptr<W> worker, std::any (W::*work)(KTJob&),
                                           std::any context, std::shared_ptr<T> target,
                                           void (T::*action)(KTJob&));
    // worker->*work with any callback, and a target to hold (or none).
    template <class W>
    static std::shared_ptr<KTCallJob> call(std::shared_ptr<W> worker, std::any (W::*work)(KTJob&),
                                           std::any context, std::shared_ptr<void> target = nullptr,
                                           Action action = nullptr);
    // Any callable as the work, with a target's member as the callback.
    template <class T>
    static std::shared_ptr<KTCallJob> call(Work work, std::any context, std::shared_ptr<T> target,
                                           void (T::*action)(KTJob&));
    // Any callable as the work, any callback, and a target to hold (or none).
    static std::shared_ptr<KTCallJob> call(Work work, std::any context,
                                           std::shared_ptr<void> target = nullptr,
                                           Action action = nullptr);

    // Stores what the work returns as the result; an exception leaves the
    // result as the work last set it.
    void run() override;

    const std::shared_ptr<void>& worker() const { return worker_; }

  private:
    template <class W>
    static Work bind(W* worker, std::any (W::*work)(KTJob&));

    std::shared_ptr<void> worker_;
    Work work_;
};

template <class W>
KTCallJob::Work KTCallJob::bind(W* worker, std::any (W::*work)(KTJob&)) {
    // The job holds the worker for its whole life, so a plain pointer will do.
    if (!worker || !work) return nullptr;
    return [worker, work](KTJob& job) { return (worker->*work)(job); };
}

template <class W, class T>
std::shared_ptr<KTCallJob> KTCallJob::call(std::shared_ptr<W> worker, std::any (W::*work)(KTJob&),
                                           std::any context, std::shared_ptr<T> target,
                                           void (T::*action)(KTJob&)) {
    auto job = call(std::move(worker), work, std::move(context));
    job->setTarget(std::move(target), action);
    return job;
}

template <class W>
std::shared_ptr<KTCallJob> KTCallJob::call(std::shared_ptr<W> worker, std::any (W::*work)(KTJob&),
                                           std::any context, std::shared_ptr<void> target,
                                           Action action) {
    Work bound = bind(worker.get(), work);
    return call(std::shared_ptr<void>(std::move(worker)), std::move(bound), std::move(context),
                std::move(target), std::move(action));
}

template <class T>
std::shared_ptr<KTCallJob> KTCallJob::call(std::shared_ptr<void> worker, Work work,
                                           std::any context, std::shared_ptr<T> target,
                                           void (T::*action)(KTJob&)) {
    auto job = call(std::move(worker), std::move(work), std::move(context));
    job->setTarget(std::move(target), action);
    return job;
}

template <class T>
std::shared_ptr<KTCallJob> KTCallJob::call(Work work, std::any context, std::shared_ptr<T> target,
                                           void (T::*action)(KTJob&)) {
    auto job = call(std::move(work), std::move(context));
    job->setTarget(std::move(target), action);
    return job;
}
