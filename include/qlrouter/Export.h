#pragma once

/// Marks the classes and functions that libqlrouter.so exports; everything else stays hidden.
#define QLROUTER_API __attribute__((visibility("default")))
