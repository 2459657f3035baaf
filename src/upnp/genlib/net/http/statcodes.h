#pragma once

// Reason phrase of an HTTP status, or NULL for a code without one.
const char* http_get_code_text(int statusCode);
