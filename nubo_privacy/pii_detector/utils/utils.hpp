// Utilities of the PII detector: diagnostics records, the error boundary, text-boundary checks
// for phone numbers and URLs, the reversible mappings, the pseudonymisation table and the text
// chunker. Include the module headers of this folder directly; this header exports nothing.
#pragma once
