/*
 * Both factories fill a job with its callable, context and target, and run() later turns the
 * callable's return value into the job's result.
 */
#include "KTCallJob.h"

std::shared_ptr<KTCallJob> KTCallJob::call(std::shared_ptr<void> worker, Work work,
                                           std::any context, std::shared_ptr<void> target,
                                           Action action) {
    auto job = std::make_shared<KTCallJob>();
    job->worker_ = std::move(worker);
    job->work_ = std::move(work);
    job->setContext(std::move(context));
    job->setTarget(std::move(target), std::move(action));
    return job;
}

std::shared_ptr<KTCallJob> KTCallJob::call(Work work, std::any context,
                                           std::shared_ptr<void> target, Action action) {
    // The null worker selects the five-argument overload above, so worker() is null for such jobs.
    return call(nullptr, std::move(work), std::move(context), std::move(target), std::move(action));
}

void KTCallJob::run() {
    // bind() gives an empty Work for a null worker or member; calling it would throw
    // std::bad_function_call, so the result stays untouched instead.
    if (work_) setResult(work_(*this));
}
