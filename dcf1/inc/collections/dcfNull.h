// Empty tags that tell apart the node bases of an element that belongs to several trees
// and lists at once.
#pragma once

// The tag of an element that belongs to one tree only.
struct dcfBBTNull {};
template <int N>
struct dcfNull {};
