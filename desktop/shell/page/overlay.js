// A stand-in overlay: the newest two lines, until the real page is built in.
const token = new URLSearchParams(location.search).get("token") ?? "";
const events = new EventSource(`events?token=${encodeURIComponent(token)}`);
events.onmessage = (event) => {
  const lines = JSON.parse(event.data).lines.slice(-2);
  document.getElementById("captions").replaceChildren(
    ...lines.map((line) => {
      const p = document.createElement("p");
      p.textContent = [line.source, line.target].filter(Boolean).join(" / ");
      return p;
    }),
  );
};
