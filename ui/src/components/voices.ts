import { useEffect, useState } from 'preact/hooks';
import { call } from '../api';
import { useConsole } from '../context';
import type { Voice } from '../types';

const asVoices = (value: unknown): Voice[] => (Array.isArray(value) ? value : []);

// The cloud catalogue and the system voices of the target language.
// Voice commands bypass the studio line, so a slow catalogue never stalls the captions.
export function useVoices(targetLanguage: string) {
  const { channel, catalogRevision } = useConsole();
  const [catalog, setCatalog] = useState<Voice[]>([]);
  const [native, setNative] = useState<Voice[]>([]);
  const [error, setError] = useState('');

  useEffect(() => {
    let current = true;
    void call('voice_catalog').then((outcome) => {
      if (!current) return;
      if ('ok' in outcome) setCatalog(asVoices(outcome.ok));
      else setError(outcome.error);
    });
    return () => {
      current = false;
    };
  }, [catalogRevision]);

  useEffect(() => {
    let current = true;
    void channel.query('native_voices', { language: targetLanguage }).then((outcome) => {
      if (!current) return;
      if ('ok' in outcome) setNative(asVoices(outcome.ok));
      else setError(outcome.error);
    });
    return () => {
      current = false;
    };
  }, [channel, targetLanguage]);

  return { catalog, native, error, setCatalog };
}
