// The Markdown editor page. It lives inside the desktop client's web view and talks to the host
// only through the web channel: the host calls the functions of `api` with data arguments, the
// page posts named messages with data bodies. The host's text is the truth: every document the
// host pushes carries a generation, and every edit report is tagged with it.

import { Annotation, ChangeSet, Compartment, EditorSelection, EditorState, StateEffect, StateField, Transaction } from "@codemirror/state";
import { Decoration, EditorView, drawSelection, keymap } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { markdown } from "@codemirror/lang-markdown";
import { HighlightStyle, defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { tags } from "@lezer/highlight";
import { SearchCursor, closeSearchPanel, openSearchPanel, search, searchKeymap, selectNextOccurrence } from "@codemirror/search";

let bridge = null;
let view = null;
window.mirvantaDocGeneration = 0;

function post(name, body) {
  if (bridge) bridge.post(name, body === undefined ? null : body);
}

window.addEventListener("error", () => post("jsError", "page_error"));

// --- Document and pushes -------------------------------------------------------------------------

const hostPush = Annotation.define();
const readOnly = new Compartment();

// The edits made here, each numbered as it is posted, that the host may not have taken in yet: a
// host push names the last one its text holds; the later ones, posted under the generation it
// replaces, are dropped by the host and carried over onto its text here.
let editSeq = 0;
let unconfirmed = [];
// The host takes the edits in as they come, so only the last few are ever still unseen at a
// push: the oldest are let go past a bound, and a push that names one of them replaces the
// document whole.
const keptEdits = 4096;
let forgottenThrough = 0;

// A push that was applied: the page's document is the host's text (with the edits carried over
// onto it, which are reported anew), and the edits before it are of no more use.
function startEditsAfresh() {
  unconfirmed = [];
  forgottenThrough = 0;
}

function postChanges(changeSet, state) {
  const changes = [];
  changeSet.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    changes.push({ from: fromA, to: toA, insert: inserted.toString() });
  });
  if (changes.length === 0) return;
  editSeq++;
  unconfirmed.push({ seq: editSeq, changes: changeSet });
  if (unconfirmed.length > keptEdits) {
    const gone = unconfirmed.splice(0, unconfirmed.length - keptEdits / 2);
    forgottenThrough = gone[gone.length - 1].seq;
  }
  // The caret goes with the text it follows, so that the host knows where typing stands even
  // before the next frame's viewport report (a tab moved to the other pane at once).
  const sel = state.selection.main;
  post("contentChanged", { changes, generation: window.mirvantaDocGeneration, length: state.doc.length, anchor: sel.anchor, head: sel.head, seq: editSeq });
}

function reportChanges(update) {
  for (const tr of update.transactions) {
    if (!tr.docChanged || tr.annotation(hostPush)) continue;
    postChanges(tr.changes, tr.state);
  }
}

// Applies the host's changes (`changes`, to the text it held after the page's edit `seenSeq`)
// onto the page's document, with the page's edits the host had not yet seen kept where they
// were made and reported again against the new text. False when they do not fit.
function applyHostChanges(changes, doc, seenSeq) {
  if (seenSeq < forgottenThrough) return false;
  let local = null;
  for (const u of unconfirmed) if (u.seq > seenSeq) local = local ? local.compose(u.changes) : u.changes;
  const host = ChangeSet.of(changes.map((c) => ({ from: c.from, to: c.to, insert: String(c.insert) })), local ? local.length : view.state.doc.length);
  // The page's edits come first where both insert at one place: the caret stays after the keys.
  const onPage = local ? host.map(local) : host;
  const carried = local ? local.map(host, true) : null;
  if (!onPage.apply(view.state.doc).eq(carried ? carried.apply(doc) : doc)) return false;
  startEditsAfresh();
  view.dispatch({ changes: onPage, annotations: [hostPush.of(true), Transaction.addToHistory.of(false)] });
  if (carried && !carried.empty) postChanges(carried, view.state);
  return true;
}

// `changes` (optional): the same new text as changes to the document the host last knew, the
// one after the page's edit `seenSeq`; when they fit, they are applied as they are, so that the
// caret and the selection move with the text around them (a version from another device merged
// in), and every key typed meanwhile stays where it went. Without them the text replaces the
// page's document whole.
function setContent(text, generation, changes, seenSeq) {
  window.mirvantaDocGeneration = generation;
  try {
    const sel = view.state.selection.main;
    const doc = view.state.toText(String(text));
    if (Array.isArray(changes)) {
      try {
        if (applyHostChanges(changes, doc, Number(seenSeq) || 0)) {
          if (externalSearch.active) refreshExternalSearch(false);
          return;
        }
      } catch (e) {
        // Changes that do not fit the page's document: the whole text replaces it below.
      }
    }
    startEditsAfresh();
    view.dispatch({
      changes: { from: 0, to: view.state.doc.length, insert: doc },
      selection: EditorSelection.cursor(Math.min(sel.head, doc.length)),
      annotations: [hostPush.of(true), Transaction.addToHistory.of(false)],
    });
    if (externalSearch.active) refreshExternalSearch(false);
  } catch (e) {
    post("contentPushFailed", { generation });
  }
}

// --- Formatting commands -------------------------------------------------------------------------

function dispatchUser(spec) {
  view.dispatch({ ...spec, userEvent: "input", scrollIntoView: true });
  view.focus();
}

function insertText(prefix, suffix, cursorOffset) {
  const state = view.state;
  const sel = state.selection.main;
  const startsLine = suffix === "" && !prefix.includes("\n") && prefix.endsWith(" ");
  if (startsLine) {
    // Line starters (headings, lists, quotes) go to the start of every selected line.
    const changes = [];
    const first = state.doc.lineAt(sel.from);
    const last = state.doc.lineAt(sel.to);
    for (let n = first.number; n <= last.number; n++) changes.push({ from: state.doc.line(n).from, insert: prefix });
    const changeSet = state.changes(changes);
    const selection = sel.empty
      ? EditorSelection.cursor(first.from + Math.min(cursorOffset, prefix.length) + (sel.head - first.from))
      : state.selection.map(changeSet);
    dispatchUser({ changes: changeSet, selection });
    return;
  }
  if (sel.empty) {
    dispatchUser({ changes: { from: sel.from, insert: prefix + suffix }, selection: EditorSelection.cursor(sel.from + cursorOffset) });
    return;
  }
  const inner = state.sliceDoc(sel.from, sel.to);
  dispatchUser({
    changes: { from: sel.from, to: sel.to, insert: prefix + inner + suffix },
    selection: EditorSelection.range(sel.from + prefix.length, sel.from + prefix.length + inner.length),
  });
}

function removeTags(open, close) {
  const state = view.state;
  const sel = state.selection.main;
  const from = sel.empty ? state.doc.lineAt(sel.from).from : sel.from;
  const to = sel.empty ? state.doc.lineAt(sel.to).to : sel.to;
  const text = state.sliceDoc(from, to);
  const cleaned = text.replace(open, "").replace(close, "");
  if (cleaned !== text) dispatchUser({ changes: { from, to, insert: cleaned } });
}

function tableRowsAround(state) {
  const line = state.doc.lineAt(state.selection.main.head);
  const isRow = (l) => l.text.trimStart().startsWith("|");
  if (!isRow(line)) return null;
  let first = line.number;
  let last = line.number;
  while (first > 1 && isRow(state.doc.line(first - 1))) first--;
  while (last < state.doc.lines && isRow(state.doc.line(last + 1))) last++;
  return { first, last, line };
}

function cellsOf(text) {
  const parts = text.split("|");
  return { lead: parts[0], cells: parts.slice(1, parts.length - 1), trail: parts[parts.length - 1] };
}

function isSeparator(text) {
  return cellsOf(text).cells.every((c) => /^[\s:-]*$/.test(c));
}

function columnAtCursor(state, line) {
  const upto = state.sliceDoc(line.from, state.selection.main.head);
  return Math.max(0, (upto.match(/\|/g) || []).length - 1);
}

function addTableRow() {
  const t = tableRowsAround(view.state);
  if (!t) return;
  const state = view.state;
  let after = t.line;
  if (after.number < t.last && isSeparator(state.doc.line(after.number + 1).text)) after = state.doc.line(after.number + 1);
  const count = Math.max(1, cellsOf(t.line.text).cells.length);
  const row = "|" + "   |".repeat(count);
  dispatchUser({ changes: { from: after.to, insert: "\n" + row }, selection: EditorSelection.cursor(after.to + 3) });
}

function rewriteColumns(edit) {
  const t = tableRowsAround(view.state);
  if (!t) return;
  const state = view.state;
  const column = columnAtCursor(state, t.line);
  const changes = [];
  for (let n = t.first; n <= t.last; n++) {
    const line = state.doc.line(n);
    const parts = cellsOf(line.text);
    const cells = edit(parts.cells, Math.min(column, Math.max(0, parts.cells.length - 1)), isSeparator(line.text));
    if (!cells) continue;
    changes.push({ from: line.from, to: line.to, insert: parts.lead + "|" + cells.join("|") + "|" + parts.trail });
  }
  if (changes.length) dispatchUser({ changes });
}

function addTableColumn() {
  rewriteColumns((cells, c, separator) => {
    const out = cells.slice();
    out.splice(c + 1, 0, separator ? "---" : "   ");
    return out;
  });
}

function deleteTableColumn() {
  rewriteColumns((cells, c) => {
    if (cells.length <= 1) return null;
    const out = cells.slice();
    out.splice(c, 1);
    return out;
  });
}

function deleteTableRow() {
  const t = tableRowsAround(view.state);
  if (!t) return;
  const doc = view.state.doc;
  const from = t.line.number > 1 ? doc.line(t.line.number - 1).to : t.line.from;
  const to = t.line.number > 1 ? t.line.to : Math.min(doc.length, t.line.to + 1);
  dispatchUser({ changes: { from, to } });
}

// --- Detail search driven by the host -------------------------------------------------------------

const setExternalMatches = StateEffect.define();
const externalMatchesField = StateField.define({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) if (e.is(setExternalMatches)) deco = e.value;
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});
const matchMark = Decoration.mark({ class: "mv-match" });
const currentMark = Decoration.mark({ class: "mv-match mv-match-current" });

const externalSearch = { active: false, query: "", matches: [], current: -1, installed: false };

function findTextMatches(doc, query) {
  const matches = [];
  if (!query) return matches;
  const cursor = new SearchCursor(doc, query, 0, doc.length, (s) => s.toLowerCase());
  while (!cursor.next().done) matches.push({ from: cursor.value.from, to: cursor.value.to });
  return matches;
}

function relativeMatchIndex(matches, main, placement) {
  if (!matches.length) return -1;
  if (placement === "previous") {
    for (let i = matches.length - 1; i >= 0; i--) if (matches[i].to <= main.from && matches[i].from < main.from) return i;
    return matches.length - 1;
  }
  if (placement === "keep") {
    for (let i = 0; i < matches.length; i++) if (matches[i].to >= main.from) return i;
    return 0;
  }
  for (let i = 0; i < matches.length; i++) if (matches[i].from >= main.to && !(matches[i].from === main.from && matches[i].to === main.to)) return i;
  return 0;
}

function reportSearch() {
  if (!externalSearch.active) return;
  post("detailSearchResult", { count: externalSearch.matches.length, index: Math.max(0, externalSearch.current) });
}

function paintMatches() {
  const ranges = externalSearch.matches.map((m, i) => (i === externalSearch.current ? currentMark : matchMark).range(m.from, m.to));
  view.dispatch({ effects: setExternalMatches.of(Decoration.set(ranges, true)) });
}

function setExternalSearch(query, index, active, navigate, placement) {
  externalSearch.active = !!active;
  externalSearch.query = String(query || "");
  if (externalSearch.active) closeSearchPanel(view);
  externalSearch.matches = [];
  externalSearch.current = -1;
  if (!externalSearch.active || !externalSearch.query) {
    paintMatches();
    reportSearch();
    return;
  }
  externalSearch.matches = findTextMatches(view.state.doc, externalSearch.query);
  if (!externalSearch.matches.length) {
    paintMatches();
    reportSearch();
    return;
  }
  externalSearch.current = Math.min(Math.max(0, index | 0), externalSearch.matches.length - 1);
  if (placement) {
    const r = relativeMatchIndex(externalSearch.matches, view.state.selection.main, placement);
    if (r >= 0) externalSearch.current = r;
  }
  if (navigate && placement !== "keep") {
    const m = externalSearch.matches[externalSearch.current];
    view.dispatch({ selection: EditorSelection.range(m.from, m.to), effects: EditorView.scrollIntoView(m.from, { y: "center" }) });
  }
  paintMatches();
  reportSearch();
}

function refreshExternalSearch(navigate) {
  setExternalSearch(externalSearch.query, externalSearch.current, externalSearch.active, navigate, null);
}

function installDetailSearchBridge() {
  if (externalSearch.installed) return true;
  externalSearch.installed = true;
  view.dom.addEventListener("focusin", () => post("detailSearchShortcut", "contentFocus"), true);
  return true;
}

// --- Keys ---------------------------------------------------------------------------------------

let bindings = {};

function matches(e, name) {
  const b = bindings[name];
  if (!b) return false;
  return e.key.toLowerCase() === b.key && e.ctrlKey === !!b.ctrl && e.altKey === !!b.alt && e.shiftKey === !!b.shift && e.metaKey === !!b.meta;
}

// Whether the page's own handling of the key being handled stopped it here.
let stopped = false;

function stop(e) {
  e.preventDefault();
  e.stopPropagation();
  stopped = true;
}

const formattingActions = ["bold", "italic", "strikethrough", "underline"];

// Every key press the host hands the page is counted here, and the count is reported once the
// press has had its effect: after the text change it made was posted. An action of the host that
// takes the text (a save, a tab switch) waits for the report covering every key it handed over,
// so that no key still on its way is left out.
let keysSeen = 0;

function reportKeys() {
  post("keysHandled", { keys: keysSeen });
}

// A plain character typed into the editor goes in at once, in the key's own handling, rather
// than through the browser's later input events: its change is posted before the key's report.
function typeCharacter(e) {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing || e.keyCode === 229) return false;
  if (typeof e.key !== "string" || [...e.key].length !== 1) return false;
  if (!view.hasFocus || view.state.readOnly || !view.contentDOM.contains(e.target)) return false;
  e.preventDefault();
  view.dispatch(view.state.update(view.state.replaceSelection(e.key), { userEvent: "input.type", scrollIntoView: true }));
  return true;
}

window.addEventListener("keydown", () => {
  if (view) reportKeys();
});

window.addEventListener(
  "keydown",
  (e) => {
    if (!view) return;
    keysSeen++;
    stopped = false;
    handleKey(e);
    // A key stopped here never reaches the report after the editor's own handling.
    if (stopped) reportKeys();
  },
  true,
);

function handleKey(e) {
  if (matches(e, "close") || matches(e, "save")) {
    stop(e);
    post("editorShortcut", matches(e, "close") ? "close" : "save");
    return;
  }
  if (matches(e, "find")) {
    stop(e);
    post("detailSearchShortcut", "find");
    return;
  }
  if (matches(e, "next") || matches(e, "previous")) {
    stop(e);
    post("detailSearchShortcut", matches(e, "previous") ? "previous" : "next");
    return;
  }
  if (matches(e, "cancel") && externalSearch.active) {
    stop(e);
    post("detailSearchShortcut", "cancel");
    return;
  }
  if (matches(e, "findReplace") || matches(e, "findReplaceAlt")) {
    if (externalSearch.active) {
      externalSearch.active = false;
      post("detailSearchShortcut", "cancel");
    }
    stop(e);
    openSearchPanel(view);
    return;
  }
  for (const action of formattingActions) {
    if (matches(e, action)) {
      stop(e);
      post("mdShortcutAction", action);
      return;
    }
  }
  if (matches(e, "seed")) {
    stop(e);
    selectNextOccurrence(view);
    const sel = view.state.selection.main;
    const seed = view.state.sliceDoc(sel.from, sel.to);
    if (seed) post("detailSearchSeed", seed);
    return;
  }
  typeCharacter(e);
}

// --- Whole-line copies ----------------------------------------------------------------------------

let linewiseText = null;

function copiedLines(state) {
  const lines = [];
  let last = -1;
  for (const r of state.selection.ranges) {
    const line = state.doc.lineAt(r.head);
    if (line.number === last) continue;
    last = line.number;
    lines.push(line);
  }
  return lines;
}

function linewiseCopy(event, cut) {
  const state = view.state;
  if (!state.selection.ranges.every((r) => r.empty)) return false;
  try {
    const lines = copiedLines(state);
    const text = lines.map((l) => l.text).join("\n") + "\n";
    event.clipboardData.clearData();
    event.clipboardData.setData("text/plain", text);
    event.preventDefault();
    linewiseText = text;
    post("editorLinewiseCopied", text);
    if (cut && !state.readOnly) {
      const changes = lines.map((l) => ({ from: l.from, to: Math.min(state.doc.length, l.to + 1) }));
      view.dispatch({ changes, userEvent: "delete.cut" });
    }
    return true;
  } catch (e) {
    post("jsError", "editor_linewise_copy_failed");
    return false;
  }
}

function linewisePaste(event) {
  const text = event.clipboardData ? event.clipboardData.getData("text/plain") : "";
  const state = view.state;
  if (linewiseText === null || text !== linewiseText || !state.selection.ranges.every((r) => r.empty)) return false;
  event.preventDefault();
  const line = state.doc.lineAt(state.selection.main.head);
  view.dispatch({ changes: { from: line.from, insert: text }, userEvent: "input.paste", scrollIntoView: true });
  return true;
}

// --- Reading position -----------------------------------------------------------------------------

const viewport = { installed: false, restoring: false, pending: false };

function captureScrollAnchor(v) {
  const top = v.scrollDOM.getBoundingClientRect().top;
  const height = Math.max(0, top - v.documentTop);
  const block = v.lineBlockAtHeight(height);
  const line = v.state.doc.lineAt(block.from).number - 1;
  const fraction = block.height > 0 ? Math.min(0.999, Math.max(0, (height - block.top) / block.height)) : 0;
  return { line, fraction };
}

function restoreScrollAnchor(v, anchor, options) {
  const doc = v.state.doc;
  const pos = doc.line(Math.min(Math.max(1, (anchor.line | 0) + 1), doc.lines)).from;
  const fraction = Math.min(0.999, Math.max(0, Number(anchor.fraction) || 0));
  const apply = () => {
    const block = v.lineBlockAt(pos);
    const current = v.scrollDOM.getBoundingClientRect().top - v.documentTop;
    v.scrollDOM.scrollTop += block.top + fraction * block.height - current;
  };
  apply();
  requestAnimationFrame(() => {
    apply();
    requestAnimationFrame(() => {
      apply();
      if (options && options.onDone) options.onDone();
    });
  });
}

function snapDocPosition(doc, pos) {
  return Math.min(Math.max(0, Number(pos) | 0), doc.length);
}

function postViewport() {
  if (viewport.pending) return;
  viewport.pending = true;
  requestAnimationFrame(() => {
    viewport.pending = false;
    if (viewport.restoring || !view) return;
    const sel = view.state.selection.main;
    const a = captureScrollAnchor(view);
    post("selectionChanged", { generation: window.mirvantaDocGeneration, line: a.line, fraction: a.fraction, anchor: sel.anchor, head: sel.head });
  });
}

function installViewportReporter() {
  if (viewport.installed) return;
  viewport.installed = true;
  view.scrollDOM.addEventListener("scroll", postViewport, { passive: true });
  view.contentDOM.addEventListener("keyup", postViewport, true);
  view.contentDOM.addEventListener("mouseup", postViewport, true);
  postViewport();
}

function captureViewport() {
  if (!view || viewport.restoring) return null;
  const sel = view.state.selection.main;
  const a = captureScrollAnchor(view);
  return { line: a.line, fraction: a.fraction, anchor: sel.anchor, head: sel.head };
}

function restoreViewport(line, fraction, selection, focus) {
  viewport.restoring = true;
  try {
    if (selection) {
      const doc = view.state.doc;
      view.dispatch({ selection: EditorSelection.range(snapDocPosition(doc, selection.anchor), snapDocPosition(doc, selection.head)) });
    }
    restoreScrollAnchor(view, { line, fraction }, {
      onDone: () => {
        viewport.restoring = false;
        if (focus) view.focus();
        postViewport();
      },
    });
  } catch (e) {
    viewport.restoring = false;
  }
}

// --- Light and dark ------------------------------------------------------------------------------
//
// The host draws the page in its palette's colours and names the scheme ("color-scheme: dark" on
// the page) whenever its look changes. The light look keeps the standard highlighting; the dark
// one draws the same marks in colours that read on a dark background (the standard ones, meant
// for white, fall below 2:1 there): the Markdown marks (#, **, list dashes, link and hidden-text
// brackets) in a quiet grey, the rest in lighter hues of the same families.

const darkHighlightStyle = HighlightStyle.define(
  [
    { tag: tags.meta, color: "#a1a1aa" },
    { tag: tags.link, textDecoration: "underline" },
    { tag: tags.heading, textDecoration: "underline", fontWeight: "bold" },
    { tag: tags.emphasis, fontStyle: "italic" },
    { tag: tags.strong, fontWeight: "bold" },
    { tag: tags.strikethrough, textDecoration: "line-through" },
    { tag: tags.keyword, color: "#d2a8ff" },
    { tag: [tags.atom, tags.bool, tags.url, tags.contentSeparator, tags.labelName], color: "#79b8ff" },
    { tag: [tags.literal, tags.inserted], color: "#7ee2a8" },
    { tag: [tags.string, tags.deleted], color: "#ff9492" },
    { tag: [tags.regexp, tags.escape, tags.special(tags.string)], color: "#ffab70" },
    { tag: tags.definition(tags.variableName), color: "#79c0ff" },
    { tag: tags.local(tags.variableName), color: "#c8a2ff" },
    { tag: [tags.typeName, tags.namespace], color: "#56d4bc" },
    { tag: tags.className, color: "#6fd3d9" },
    { tag: [tags.special(tags.variableName), tags.macroName], color: "#8fc8e0" },
    { tag: tags.definition(tags.propertyName), color: "#8cb4ff" },
    { tag: tags.comment, color: "#d4a373" },
    { tag: tags.invalid, color: "#ff7b72" },
  ],
  { themeType: "dark" },
);

const darkLook = new Compartment();
let shownDark = false;

function pageIsDark() {
  return /\bdark\b/.test(getComputedStyle(document.documentElement).colorScheme || "");
}

function followScheme() {
  const dark = pageIsDark();
  if (!view || dark === shownDark) return;
  shownDark = dark;
  view.dispatch({ effects: darkLook.reconfigure(EditorView.darkTheme.of(dark)) });
}

// --- The editor -----------------------------------------------------------------------------------

const theme = EditorView.theme({
  "&": { height: "100%", fontSize: "15px", backgroundColor: "transparent" },
  ".cm-scroller": { fontFamily: "ui-monospace, 'DejaVu Sans Mono', monospace", lineHeight: "1.5" },
  ".cm-content": { padding: "8px 4px" },
  "&.cm-focused": { outline: "none" },
  ".mv-match": { backgroundColor: "rgba(255, 204, 0, 0.55)" },
  ".mv-match-current": { backgroundColor: "rgba(50, 173, 230, 0.8)" },
});

const api = {
  setContent,
  setReadOnly: (flag) => view.dispatch({ effects: readOnly.reconfigure([EditorState.readOnly.of(!!flag), EditorView.editable.of(!flag)]) }),
  focus: () => view.focus(),
  blur: () => view.contentDOM.blur(),
  openSearch: () => openSearchPanel(view),
  insertText,
  insertBgColor: (name) => insertText("[bg:" + name + "]", "[/bg]", String(name).length + 5),
  removeTextColor: () => removeTags(/\[c:[^\]]*\]/g, /\[\/c\]/g),
  removeBgColor: () => removeTags(/\[bg:[^\]]*\]/g, /\[\/bg\]/g),
  addTableRow,
  addTableColumn,
  deleteTableRow,
  deleteTableColumn,
  setExternalSearch,
  installDetailSearchBridge,
  installViewportReporter,
  captureViewport,
  restoreViewport,
  setLinewiseClipboard: (text) => {
    linewiseText = text === null || text === undefined ? null : String(text);
  },
  setKeyBindings: (map) => {
    bindings = map || {};
  },
  documentText: () => view.state.doc.toString(),
  selectRange: (anchor, head) => view.dispatch({ selection: EditorSelection.range(snapDocPosition(view.state.doc, anchor), snapDocPosition(view.state.doc, head)) }),
  typeText: (text) => {
    const sel = view.state.selection.main;
    view.dispatch({ changes: { from: sel.from, to: sel.to, insert: String(text) }, selection: EditorSelection.cursor(sel.from + String(text).length), userEvent: "input.type" });
  },
};

function start() {
  view = new EditorView({
    parent: document.getElementById("editor"),
    state: EditorState.create({
      doc: "",
      extensions: [
        history(),
        drawSelection(),
        EditorView.lineWrapping,
        markdown(),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        syntaxHighlighting(darkHighlightStyle),
        darkLook.of(EditorView.darkTheme.of(false)),
        search({ top: true }),
        externalMatchesField,
        readOnly.of([]),
        keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
        EditorView.updateListener.of(reportChanges),
        EditorView.domEventHandlers({
          copy: (e) => linewiseCopy(e, false),
          cut: (e) => linewiseCopy(e, true),
          paste: (e) => linewisePaste(e),
        }),
        theme,
      ],
    }),
  });
  window.view = view;
  // The host's palette arrives as a style element in the head, replaced at each change of look.
  new MutationObserver(followScheme).observe(document.head, { childList: true, subtree: true, characterData: true });
  followScheme();
  window.CM = { captureScrollAnchor, restoreScrollAnchor, findTextMatches, relativeMatchIndex, EditorView, setLinewiseClipboard: api.setLinewiseClipboard };
  window.snapDocPosition = snapDocPosition;
  post("editorReady", null);
}

new QWebChannel(qt.webChannelTransport, (channel) => {
  bridge = channel.objects.bridge;
  bridge.call.connect((fn, args, id) => {
    let ok = true;
    let result = null;
    try {
      const f = Object.prototype.hasOwnProperty.call(api, fn) ? api[fn] : null;
      if (!f) throw new Error("unknown call");
      const value = f(...(args || []));
      result = value === undefined ? null : value;
    } catch (e) {
      ok = false;
    }
    if (id) bridge.reply(id, ok, result);
  });
  start();
});
