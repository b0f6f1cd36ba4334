import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useDismiss } from './dismiss';
import { CheckIcon, ChevronIcon } from './icons';

export interface MenuEntry {
  id: string;
  label: string;
  checked: boolean;
}

interface Props {
  label: string;
  caption: string;
  icon: ComponentChildren;
  iconOnly?: boolean;
  entries: MenuEntry[];
  status?: string;
  footer?: { label: string; onSelect(): void };
  disabled?: boolean;
  onOpen?(): void;
  onChoose(id: string): void;
}

// A dock button that opens a list of radio entries above itself.
export function DockMenu({ label, caption, icon, iconOnly = false, entries, status, footer, disabled = false, onOpen, onChoose }: Props) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const close = useRef(() => setOpen(false)).current;
  useDismiss(open, root, close);

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  useEffect(() => {
    if (!open) return;
    const items = menuItems();
    (items.find((item) => item.getAttribute('aria-checked') === 'true') ?? items[0])?.focus();
  }, [open]);

  const menuItems = () => [...(menu.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? [])];

  const onKeyDown = (event: KeyboardEvent) => {
    const items = menuItems();
    const index = items.indexOf(document.activeElement as HTMLElement);
    const moveTo = (next: number) => {
      event.preventDefault();
      items[(next + items.length) % items.length]?.focus();
    };
    if (event.key === 'ArrowDown') moveTo(index + 1);
    else if (event.key === 'ArrowUp') moveTo(index < 0 ? -1 : index - 1);
    else if (event.key === 'Home') moveTo(0);
    else if (event.key === 'End') moveTo(-1);
    else if (event.key === 'Escape') {
      event.preventDefault();
      setOpen(false);
      trigger.current?.focus();
    } else if (event.key === 'Tab') setOpen(false);
  };

  const choose = (id: string) => {
    setOpen(false);
    trigger.current?.focus();
    onChoose(id);
  };

  return (
    <div class="dock-menu" ref={root} onKeyDown={open ? onKeyDown : undefined}>
      <button
        type="button"
        ref={trigger}
        class={iconOnly ? 'dock-button icon-only' : 'dock-button'}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={iconOnly ? label : undefined}
        title={iconOnly ? `${label}：${caption}` : undefined}
        disabled={disabled}
        onClick={() => {
          if (!open) onOpen?.();
          setOpen(!open);
        }}
      >
        {icon}
        {!iconOnly && (
          <span class="dock-button-text">
            <span class="dock-button-label">{label}</span>
            <span class="dock-button-caption">{caption}</span>
          </span>
        )}
        <ChevronIcon />
      </button>
      {open && (
        <div class="menu" role="menu" aria-label={label} ref={menu}>
          {iconOnly && <div class="menu-title">{caption}</div>}
          {entries.map((entry) => (
            <button
              type="button"
              key={entry.id}
              role="menuitemradio"
              aria-checked={entry.checked}
              class="menu-item"
              tabIndex={-1}
              onClick={() => choose(entry.id)}
            >
              <span class="menu-check">{entry.checked && <CheckIcon />}</span>
              <span class="menu-label">{entry.label}</span>
            </button>
          ))}
          {!!status && <div class="menu-status">{status}</div>}
          {footer && (
            <button
              type="button"
              role="menuitem"
              class="menu-item menu-footer"
              tabIndex={-1}
              onClick={() => {
                setOpen(false);
                footer.onSelect();
              }}
            >
              {footer.label}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
