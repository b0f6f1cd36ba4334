/*
 * Builds the caption page from a style sheet and a script kept as separate constants, so that the
 * same bytes can be hashed for the Content-Security-Policy. In the browser the script first turns
 * the query into CSS variables and display settings, then opens the event stream with the token
 * from the same query. Each event carries the full list of captions, and rendering replaces all
 * lines at once, so a missed event needs no repair.
 */
#include "overlay_page.hpp"

#include <string>

namespace parlox::overlay {

// The script sets --size, --source and --target on the body; the fallback inside each var()
// applies when the query gives no usable value. The "draft" class comes from the line id "draft"
// that overlay_captions() assigns.
const std::string_view page_style = R"CSS(
html, body { margin: 0; height: 100%; overflow: hidden; background: transparent; }
body {
  font: 600 var(--size, 42px)/1.25 "Noto Sans CJK SC", "Noto Sans", "Source Han Sans SC", sans-serif;
}
#captions {
  position: fixed; left: 0; right: 0; bottom: 0; padding: 0.3em 0.6em;
  display: flex; flex-direction: column; gap: 0.3em; align-items: center; text-align: center;
}
.line p { margin: 0; text-shadow: 0 0 0.12em #000, 0 0 0.12em #000, 0 0.05em 0.2em #000; }
.source { color: var(--source, #fff); }
.target { color: var(--target, #ffd75e); }
.line.draft .source { opacity: 0.75; }
)CSS";

// Texts go in as text nodes and the look through the CSS object model, so nothing in the
// query or a caption can add markup or style rules.
const std::string_view page_script = R"JS(
(() => {
  const query = new URLSearchParams(location.search);
  const root = document.getElementById('captions');
  const colour = (name) => {
    const value = query.get(name);
    return value !== null && CSS.supports('color', value) ? value : null;
  };
  const size = Number(query.get('size'));
  if (size >= 8 && size <= 300) document.body.style.setProperty('--size', `${size}px`);
  const source = colour('color');
  if (source) document.body.style.setProperty('--source', source);
  const target = colour('translationColor') ?? source;
  if (target) document.body.style.setProperty('--target', target);
  const background = colour('background');
  if (background) document.body.style.background = background;
  const show = ['source', 'translation'].includes(query.get('show')) ? query.get('show') : 'both';
  const count = Math.min(10, Math.max(1, Math.trunc(Number(query.get('lines'))) || 2));

  const paragraph = (kind, text) => {
    const p = document.createElement('p');
    p.className = kind;
    p.textContent = text;
    return p;
  };
  const render = (captions) => {
    const lines = Array.isArray(captions.lines) ? captions.lines : [];
    const shown = [];
    for (const line of lines.slice(-count)) {
      const div = document.createElement('div');
      div.className = line.id === 'draft' ? 'line draft' : 'line';
      if (show !== 'translation' && line.source) div.append(paragraph('source', line.source));
      if (show !== 'source' && line.target) div.append(paragraph('target', line.target));
      if (div.childElementCount > 0) shown.push(div);
    }
    root.replaceChildren(...shown);
  };
  const events = new EventSource(`events?token=${encodeURIComponent(query.get('token') ?? '')}`);
  events.onmessage = (event) => {
    try {
      render(JSON.parse(event.data));
    } catch {
      // A garbled event leaves the captions as they were.
    }
  };
})();
)JS";

// Joined once, on the first call, which is thread-safe for a local static. Nothing, not even a
// newline, may come between the style or script tags and the constants: the browser hashes the
// exact text inside the element, and one extra byte would make it block the element.
std::string_view page_html() {
    static const std::string html = std::string(R"HTML(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<title>Parlox captions</title>
<style>)HTML") + std::string(page_style) +
                                    R"HTML(</style>
</head>
<body>
<div id="captions" aria-live="polite"></div>
<script>)HTML" + std::string(page_script) +
                                    R"HTML(</script>
</body>
</html>
)HTML";
    // The view points into the static string, so it stays valid after the call.
    return html;
}

} // namespace parlox::overlay
