// Lets code written against the generic signature library's usual header name
// build on our own implementation; with the real library installed, its
// header of the same name is found instead.
#pragma once

#include "pqsig/oqs_sig.h"
