#pragma once

#include <algorithm>
#include <cstddef>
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
