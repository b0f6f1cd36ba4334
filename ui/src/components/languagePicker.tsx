import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useConsole } from '../context';
import { capitalizeFirst, flagOf, languageName, matchesLanguage, pickerOrder, shortCode } from '../languages';
import { drawable } from '../glyphs';
import { useDismiss } from './dismiss';

interface Props {
  label: string;
  code: string;
  disabled: boolean;
  onChoose(code: string): void;
}

interface Placement {
  left: number;
  bottom: number;
  width: number;
  maxHeight: number;
}

// Opens above the trigger, kept 8 px inside the window.
function placeAbove(trigger: DOMRect): Placement {
  const width = Math.min(310, window.innerWidth - 16);
  const left = Math.min(Math.max(trigger.left, 8), window.innerWidth - 8 - width);
  return { left, width, bottom: window.innerHeight - trigger.top + 6, maxHeight: Math.max(0, Math.min(330, trigger.top - 12)) };
}

export function LanguagePicker({ label, code, disabled, onChoose }: Props) {
  const { languages, loadLanguages } = useConsole();
  const [placement, setPlacement] = useState<Placement | null>(null);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const open = placement !== null;

  const matches = pickerOrder(languages.options ?? []).filter((option) => matchesLanguage(option, query));

  const close = useRef(() => setPlacement(null)).current;
  useDismiss(open, root, close);
  useEffect(() => {
    if (!open) return;
    window.addEventListener('resize', close);
    return () => window.removeEventListener('resize', close);
  }, [open, close]);

  useEffect(() => {
    if (disabled) setPlacement(null);
  }, [disabled]);

  useLayoutEffect(() => {
    if (open) search.current?.focus();
  }, [open]);

  useLayoutEffect(() => {
    root.current?.querySelector('.picker-option.highlighted')?.scrollIntoView({ block: 'nearest' });
  }, [highlight, open]);

  const toggle = () => {
    if (open) return setPlacement(null);
    loadLanguages();
    setQuery('');
    setHighlight(0);
    setPlacement(placeAbove(trigger.current!.getBoundingClientRect()));
  };

  const choose = (chosen: string) => {
    setPlacement(null);
    trigger.current?.focus();
    onChoose(chosen);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (matches.length > 0) setHighlight((highlight + (event.key === 'ArrowDown' ? 1 : -1) + matches.length) % matches.length);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const option = matches[highlight];
      if (option) choose(option.code);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      setPlacement(null);
      trigger.current?.focus();
    } else if (event.key === 'Tab') {
      setPlacement(null);
    }
  };

  const listId = `${label}-list`;
  const font = open ? getComputedStyle(document.body).fontFamily : '';
  const emptyText = languages.error || (languages.options ? '没有匹配的语言' : '正在加载语言…');
  return (
    <div class="picker" ref={root}>
      <button
        type="button"
        ref={trigger}
        class="picker-trigger"
        aria-label={`${label}：${languageName(code)}`}
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        onClick={toggle}
      >
        <span class="flag">{flagOf(code)}</span>
        <span class="picker-code">{shortCode(code)}</span>
      </button>
      {placement && (
        <div
          class="picker-popup"
          style={{
            left: `${placement.left}px`,
            bottom: `${placement.bottom}px`,
            width: `${placement.width}px`,
            maxHeight: `${placement.maxHeight}px`,
          }}
        >
          <input
            ref={search}
            class="picker-search"
            type="search"
            placeholder="搜索语言"
            aria-label={`搜索${label}`}
            role="combobox"
            aria-expanded="true"
            aria-controls={listId}
            aria-activedescendant={matches[highlight] ? `${listId}-${matches[highlight]!.code}` : undefined}
            value={query}
            onInput={(event) => {
              setQuery(event.currentTarget.value);
              setHighlight(0);
            }}
            onKeyDown={onKeyDown}
          />
          <ul class="picker-list" role="listbox" id={listId} aria-label={label}>
            {matches.length === 0 ? (
              <li class="picker-empty">{emptyText}</li>
            ) : (
              matches.map((option, index) => (
                <li
                  key={option.code}
                  id={`${listId}-${option.code}`}
                  role="option"
                  aria-selected={option.code === code}
                  class={index === highlight ? 'picker-option highlighted' : 'picker-option'}
                  onPointerMove={() => setHighlight(index)}
                  onClick={() => choose(option.code)}
                >
                  <span class="flag">{flagOf(option.code)}</span>
                  {drawable(option.nativeName, font) ? (
                    <>
                      <span class="picker-native">{capitalizeFirst(option.nativeName)}</span>
                      <span class="picker-name">{option.name}</span>
                    </>
                  ) : (
                    // Without a font for its script, the native name would be boxes.
                    <span class="picker-native">{option.name}</span>
                  )}
                </li>
              ))
            )}
          </ul>
        </div>
      )}
    </div>
  );
}
