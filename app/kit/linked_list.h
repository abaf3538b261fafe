#pragma once
// Walking a library's singly linked result list that may be damaged.
#include <cstddef>

// How many nodes a list holds before it ends or first comes back to a node
// already passed (a damaged list may loop), in constant memory: the loop's
// length by Brent's method, then where the loop starts.
template <typename Node>
size_t distinctNodes(const Node* head)
{
    if (!head)
        return 0;
    const Node* still = head;
    const Node* runner = head->next;
    size_t power = 1;
    size_t loop = 1;
    size_t count = 1;
    while (runner && runner != still) {
        if (power == loop) {
            still = runner;
            power *= 2;
            loop = 0;
        }
        runner = runner->next;
        ++loop;
        ++count;
    }
    if (!runner)
        return count;
    const Node* ahead = head;
    for (size_t i = 0; i < loop; ++i)
        ahead = ahead->next;
    size_t before = 0;
    for (const Node* behind = head; behind != ahead; behind = behind->next, ahead = ahead->next)
        ++before;
    return before + loop;
}
