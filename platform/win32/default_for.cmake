# The target systems this backend is the default for (CMAKE_SYSTEM_NAME).
set(WL_DEFAULT_FOR Windows)
