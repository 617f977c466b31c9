/*
 * Throws the given HRESULT as a CXDException, whatever its value.
 */
#include "framework/xd_exception.h"

void Raise(HRESULT hr) { throw CXDException(hr); }
