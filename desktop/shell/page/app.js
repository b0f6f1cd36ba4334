// A stand-in console: shows the live state of the studio until the real page is built in.
const bridge = window.webkit?.messageHandlers?.parlox;
const label = window.__PARLOX__?.label ?? "main";

let lastId = 0;

async function call(command, args = {}) {
  const answer = await bridge.postMessage({ id: ++lastId, command, args });
  if ("error" in answer) throw new Error(answer.error);
  return answer.ok;
}

function render(snapshot) {
  const state = snapshot.listening ? "正在收音" : snapshot.requesting ? "正在连接" : "空闲";
  document.getElementById("status").textContent =
    `${label === "captions" ? "悬浮字幕" : "控制台"} · ${state}` +
    (snapshot.notice ? ` · ${snapshot.notice}` : "");
  const list = document.getElementById("lines");
  list.replaceChildren(
    ...snapshot.lines.slice(-5).map((line) => {
      const item = document.createElement("li");
      item.textContent = `${line.source} → ${line.target ?? ""}`;
      return item;
    }),
  );
}

async function refresh() {
  try {
    render(await call("studio_command", { command: { action: "snapshot" } }));
  } catch (error) {
    document.getElementById("status").textContent = String(error.message ?? error);
  }
  setTimeout(refresh, 200);
}

if (bridge) refresh();
