import { useCallback, useEffect, useRef } from 'react';
import { Button, Group, Modal, Text } from '@mantine/core';
import { useBlocker } from 'react-router-dom';
import { useTranslation } from 'react-i18next';

/**
 * Holds in-app navigation and warns on closing the tab while `dirty`. `release` lets the next
 * navigation through at once (after a save or a delete, before the new state has rendered).
 */
export function useUnsavedGuard(dirty: boolean) {
  const { t } = useTranslation();
  const released = useRef(false);
  const dirtyNow = useRef(dirty);
  dirtyNow.current = dirty;
  useEffect(() => {
    if (dirty) released.current = false;
  }, [dirty]);
  const blocker = useBlocker(({ currentLocation, nextLocation }) =>
    dirtyNow.current && !released.current && currentLocation.pathname !== nextLocation.pathname);
  useEffect(() => {
    if (!dirty) return undefined;
    const warn = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, [dirty]);
  const release = useCallback(() => {
    released.current = true;
  }, []);
  const dialog = (
    <Modal opened={blocker.state === 'blocked'} onClose={() => blocker.reset?.()} title={t('ui.editor.unsavedTitle')}>
      <Text mb="md">{t('ui.editor.unsavedText')}</Text>
      <Group justify="flex-end">
        <Button variant="default" onClick={() => blocker.reset?.()} data-autofocus>{t('ui.editor.stay')}</Button>
        <Button color="red" onClick={() => blocker.proceed?.()}>{t('ui.editor.discard')}</Button>
      </Group>
    </Modal>
  );
  return { dialog, release };
}
