import { useEffect } from 'react';
import { Button, Group, Modal, Text } from '@mantine/core';
import { useBlocker } from 'react-router-dom';
import { useTranslation } from 'react-i18next';

/** Holds in-app navigation and warns on closing the tab while `dirty`; returns the confirmation dialog. */
export function UnsavedGuard({ dirty }: { dirty: boolean }) {
  const { t } = useTranslation();
  const blocker = useBlocker(({ currentLocation, nextLocation }) => dirty && currentLocation.pathname !== nextLocation.pathname);
  useEffect(() => {
    if (!dirty) return undefined;
    const warn = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, [dirty]);
  return (
    <Modal opened={blocker.state === 'blocked'} onClose={() => blocker.reset?.()} title={t('ui.editor.unsavedTitle')}>
      <Text mb="md">{t('ui.editor.unsavedText')}</Text>
      <Group justify="flex-end">
        <Button variant="default" onClick={() => blocker.reset?.()} data-autofocus>{t('ui.editor.stay')}</Button>
        <Button color="red" onClick={() => blocker.proceed?.()}>{t('ui.editor.discard')}</Button>
      </Group>
    </Modal>
  );
}
