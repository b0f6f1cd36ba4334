import { useState } from 'preact/hooks';
import type { Answered } from '../channel';
import { useConsole } from '../context';
import { ACTIVE_ID, type EditorDraft, type Library, NAME_MAX, newLibraryId, ROWS_MAX, TERM_MAX, validateDraft } from '../glossary';
import { ConfirmDialog } from './confirm';
import { FeedbackLine, sayAnswer, useFeedback } from './feedback';
import { CloseIcon } from './icons';
import { useLibraries } from './libraries';

function Editor({
  draft: initial,
  deletable,
  libraries,
  onDone,
}: {
  draft: EditorDraft;
  deletable: boolean;
  libraries: ReturnType<typeof useLibraries>;
  onDone(): void;
}) {
  const { state } = useConsole();
  const [draft, setDraft] = useState(initial);
  const [problem, setProblem] = useState('');
  const setRow = (index: number, side: 'source' | 'target', value: string) =>
    setDraft({ ...draft, rows: draft.rows.map((row, i) => (i === index ? { ...row, [side]: value } : row)) });

  const save = async () => {
    const checked = validateDraft(draft, libraries.shown);
    if ('error' in checked) return setProblem(checked.error);
    setProblem('');
    const library =
      checked.library.id === '' || checked.library.id === ACTIVE_ID ? { ...checked.library, id: newLibraryId() } : checked.library;
    finish(await libraries.saveEdited(library));
  };

  // A refusal of the studio stays in the editor, beside the button that asked.
  const finish = (answered: Answered) => (answered.accepted ? onDone() : setProblem(answered.error));

  const doomed = libraries.saved.find((saved) => saved.id === draft.id);
  const [confirming, setConfirming] = useState(false);
  const remove = async (yes: boolean) => {
    setConfirming(false);
    if (yes && doomed) finish(await libraries.remove(doomed));
  };

  return (
    <div class="editor">
      <label class="field">
        <span>库名</span>
        <input
          type="text"
          maxLength={NAME_MAX}
          value={draft.name}
          onInput={(event) => setDraft({ ...draft, name: event.currentTarget.value })}
        />
      </label>
      <div class="editor-rows">
        <div class="editor-row editor-labels" aria-hidden="true">
          <span>原词</span>
          <span>固定译法</span>
          <span />
        </div>
        {draft.rows.map((row, index) => (
          <div class="editor-row" key={index}>
            <input
              type="text"
              maxLength={TERM_MAX}
              aria-label={`原词${index + 1}`}
              value={row.source}
              onInput={(event) => setRow(index, 'source', event.currentTarget.value)}
            />
            <input
              type="text"
              maxLength={TERM_MAX}
              aria-label={`译法${index + 1}`}
              value={row.target}
              onInput={(event) => setRow(index, 'target', event.currentTarget.value)}
            />
            <button
              type="button"
              class="icon-button"
              aria-label={`删除词条${index + 1}`}
              onClick={() => setDraft({ ...draft, rows: draft.rows.filter((_, i) => i !== index) })}
            >
              <CloseIcon size={16} />
            </button>
          </div>
        ))}
      </div>
      {problem !== '' && (
        <p class="feedback error" role="alert">
          {problem}
        </p>
      )}
      <div class="button-row">
        <button
          type="button"
          class="button"
          disabled={draft.rows.length >= ROWS_MAX}
          onClick={() => setDraft({ ...draft, rows: [...draft.rows, { source: '', target: '' }] })}
        >
          添加词条
        </button>
        <span class="spacer" />
        {deletable && (
          <button type="button" class="button danger" disabled={state.saving} onClick={() => setConfirming(true)}>
            删除库
          </button>
        )}
        {confirming && doomed && (
          <ConfirmDialog question={`删除「${doomed.name}」？`} confirm="删除" onAnswer={(yes) => void remove(yes)} />
        )}
        <button type="button" class="button" onClick={onDone}>
          取消
        </button>
        <button type="button" class="button primary" disabled={state.saving} onClick={() => void save()}>
          保存并启用
        </button>
      </div>
    </div>
  );
}

export function GlossarySection() {
  const { state } = useConsole();
  const libraries = useLibraries();
  const { shown, selected, saved, choose } = libraries;
  const [editing, setEditing] = useState<EditorDraft | null>(null);
  const [feedback, say] = useFeedback();
  const edit = (library: Library) => setEditing({ id: library.id, name: library.name, rows: library.terms.map((entry) => ({ ...entry })) });
  return (
    <section class="panel" id="section-glossary">
      <h2>术语库</h2>
      <p class="hint">固定专有名词的译法；听译对方时按反方向使用同一术语库。</p>
      <div class="row">
        <label class="field grow">
          <span>使用术语库</span>
          <select
            value={selected?.id ?? ''}
            disabled={state.saving || editing !== null}
            onChange={(event) =>
              void choose(shown.find((library) => library.id === event.currentTarget.value)).then((answered) => sayAnswer(say, answered))
            }
          >
            <option value="">不使用</option>
            {shown.map((library) => (
              <option key={library.id} value={library.id}>
                {library.name}（{library.terms.length}）
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          class="button"
          disabled={editing !== null}
          onClick={() => setEditing({ id: '', name: '', rows: [{ source: '', target: '' }] })}
        >
          新建术语库
        </button>
        {selected && (
          <button type="button" class="button" disabled={editing !== null} onClick={() => edit(selected)}>
            编辑词条
          </button>
        )}
      </div>
      <FeedbackLine feedback={feedback} />
      {editing && (
        <Editor
          key={editing.id || 'new'}
          draft={editing}
          deletable={saved.some((library) => library.id === editing.id)}
          libraries={libraries}
          onDone={() => setEditing(null)}
        />
      )}
    </section>
  );
}
