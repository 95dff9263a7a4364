// The daemon's markup formatter: the site-survey report and the profile file are written
// through xml_printf, a small formatted output with conversions for markup, and every
// character it produces passes the indentation filter, which drops the newlines of the
// format strings and starts each opening tag on a new line indented by two blanks per level.
//
// Conversions beyond the usual integers and strings:
//   %b      unsigned binary
//   %#s     text with character entities (&quot; &amp; &#39; &lt; &gt;; blanks, control
//           characters and bytes above 127 as &#N;), safe inside HTML and XML text and
//           quoted attribute values
//   %q      the string between double quotes, unchanged
//   %m %#m  six bytes as upper-case hexadecimal pairs, with and without colons
//   %C %I   the attributes class="<string>" and id="I<unsigned>"
//   %V      one <span class="vert"> per character (a blank as &nbsp;)
//   %n      stores the count so far
// Length modifiers: h 16-bit, l 32-bit (a long argument, kept to 32 bits), L 64-bit.
//
// Filter state (text, after '<', inside a tag, after '/' in a tag; nesting depth) belongs to
// one document: it starts fresh with xml_document_begin() and whenever a thread writes to a
// different file than the last one it wrote. Each thread has its own, so documents written
// by different threads never share it.
#pragma once

#include <cstdarg>
#include <cstdio>

// Starts a new document on file: the filter is back in text state at depth 0. Call it after
// opening (or rewinding) the file, before the first character of the document.
void xml_document_begin(FILE* file);

// Writes the formatted text to file; returns the number of characters counted (every
// character passed through the filter), or -1 as soon as one cannot be written (what was
// written so far stays) or when a string, address or %n argument is null (errno EINVAL).
int xml_printf(FILE* file, const char* format, ...);
int xml_vprintf(FILE* file, const char* format, va_list args);

// The indentation filter: returns ch (as an unsigned char), or -1 when writing fails.
int indent_putc(int ch, FILE* file);

// Writes a newline and n times two blanks (none for n <= 0); 0, or -1 when writing fails.
int indent_newline(FILE* file, int n);
