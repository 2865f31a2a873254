#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Runs work(begin, end) over [0, count) split into one contiguous range per core, the first range on
// the calling thread; ranges hold at least minPerThread elements, so small jobs stay on one thread.
// work must be safe to run concurrently on disjoint ranges.
template <typename Work> void ParallelRanges(size_t count, size_t minPerThread, Work work)
{
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::clamp<size_t>(std::min(cores, count / std::max<size_t>(minPerThread, 1)), 1, 8);
    const size_t share = count / threads;
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < threads; ++i)
        helpers.emplace_back(work, i * share, i + 1 == threads ? count : (i + 1) * share);
    work(size_t(0), threads == 1 ? count : share);
    for (std::thread &helper : helpers)
        helper.join();
}

// Runs work(begin, end) over [0, count) in chunks of chunkSize that the calling thread and one
// helper thread take in turn. Unlike ParallelRanges, the caller never waits for a helper that has
// not been given a core yet: it then does every chunk itself, and waits at most for the one chunk
// the helper is working on. For work on a latency-bound thread (the window's) that may use a second
// core when one is free. work must be safe to run concurrently on disjoint chunks.
template <typename Work> void ShareChunks(size_t count, size_t chunkSize, const Work &work)
{
    chunkSize = std::max<size_t>(chunkSize, 1);
    const size_t chunks = (count + chunkSize - 1) / chunkSize;
    if (chunks < 2 || std::thread::hardware_concurrency() < 2) {
        work(size_t(0), count);
        return;
    }
    struct Shared
    {
        std::atomic<size_t> next{0};
        size_t done = 0;          // under lock
        std::exception_ptr error; // under lock: the first chunk's that threw
        std::mutex lock;
        std::condition_variable finished;
        std::function<void(size_t, size_t)> run; // set until every chunk is done
    };
    auto shared = std::make_shared<Shared>();
    shared->run = [&work](size_t begin, size_t end) { work(begin, end); };
    // Takes chunks until none is left; returns having touched nothing once all were taken.
    auto takeChunks = [chunks, chunkSize, count](Shared &s) {
        for (size_t c = s.next.fetch_add(1); c < chunks; c = s.next.fetch_add(1)) {
            std::exception_ptr error;
            try {
                s.run(c * chunkSize, std::min(count, (c + 1) * chunkSize));
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard guard(s.lock);
            if (error && !s.error)
                s.error = error;
            if (++s.done == chunks)
                s.finished.notify_all();
        }
    };
    std::thread([shared, takeChunks] { takeChunks(*shared); }).detach();
    takeChunks(*shared);
    std::unique_lock wait(shared->lock);
    shared->finished.wait(wait, [&] { return shared->done == chunks; });
    if (shared->error)
        std::rethrow_exception(shared->error);
}

// std::stable_sort with the two halves sorted on two threads and merged, for large ranges on a
// machine with more than one core.
template <typename Iterator, typename Less> void ParallelStableSort(Iterator first, Iterator last, Less less)
{
    const auto count = last - first;
    if (count < 20000 || std::thread::hardware_concurrency() < 2) {
        std::stable_sort(first, last, less);
        return;
    }
    const Iterator middle = first + count / 2;
    std::thread helper([=] { std::stable_sort(middle, last, less); });
    std::stable_sort(first, middle, less);
    helper.join();
    std::inplace_merge(first, middle, last, less);
}
