import { useEffect, useState } from 'preact/hooks';
import { type AccountAction as Action, call } from '../api';
import type { AccountReply } from '../types';

const WAIT_POLL_MS = 750;

export function AccountView() {
  const [reply, setReply] = useState<AccountReply | null>(null);
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState<Action | null>(null);

  const run = async (action: Action) => {
    setBusy(action);
    const outcome = await call('account_command', { command: { action } });
    setBusy(null);
    if ('error' in outcome) {
      setProblem(outcome.error);
      // A failed sign-in leaves the client signed out.
      if (action === 'status') setReply({ state: 'signed_out' });
    } else {
      setProblem('');
      setReply(outcome.ok);
    }
  };

  useEffect(() => void run('status'), []);

  // The browser sign-in finishes elsewhere; asking again is what collects it.
  useEffect(() => {
    if (reply?.state !== 'waiting_for_browser') return;
    const timer = setInterval(() => void run('status'), WAIT_POLL_MS);
    return () => clearInterval(timer);
  }, [reply?.state]);

  return (
    <section class="panel account">
      <h2>Parlox 账号</h2>
      {problem !== '' && <p class="feedback error">{problem}</p>}
      {!reply ? (
        <p class="hint">正在读取登录状态…</p>
      ) : reply.state === 'unavailable' ? (
        <p class="hint">此安装包尚未配置账号服务地址。</p>
      ) : reply.state === 'signed_in' ? (
        <div class="account-body">
          <p>
            已登录 <b>{reply.account?.user?.email ?? ''}</b>
          </p>
          <button type="button" class="button" disabled={busy !== null} onClick={() => void run('logout')}>
            {busy === 'logout' ? '正在退出…' : '退出登录'}
          </button>
        </div>
      ) : reply.state === 'waiting_for_browser' ? (
        <div class="account-body">
          <p class="hint">请在浏览器完成验证，登录结果会自动同步到客户端。</p>
          <div class="button-row">
            <button type="button" class="button" disabled={busy === 'start'} onClick={() => void run('start')}>
              重新打开浏览器
            </button>
            <button type="button" class="button" disabled={busy === 'cancel'} onClick={() => void run('cancel')}>
              取消登录
            </button>
          </div>
        </div>
      ) : (
        <div class="account-body">
          <h3>登录 Parlox</h3>
          <p class="hint">在系统浏览器注册或登录，验证完成后返回 Parlox。</p>
          <div class="button-row">
            <button type="button" class="button primary" disabled={busy !== null} onClick={() => void run('start')}>
              {busy === 'start' ? '正在打开…' : problem ? '重试' : '在浏览器登录'}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
