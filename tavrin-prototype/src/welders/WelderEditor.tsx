import { useEffect, useState } from 'react';
import {
  ActionIcon, Alert, Anchor, Badge, Button, Checkbox, FileButton, Group, Image, Modal, Paper, SimpleGrid, Stack, Switch, Table, Text,
  TextInput, Textarea, Title,
} from '@mantine/core';
import { useHotkeys } from '@mantine/hooks';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Link, useNavigate, useParams } from 'react-router-dom';
import { useTranslation } from 'react-i18next';
import { api, request as send, requestBlob, saveBlob } from '../api/client';
import type { Paged } from '../api/types';
import { useAuth } from '../auth/AuthContext';
import { useRecordDraft } from '../documents/editorState';
import { textOf } from '../documents/fields';
import { Section } from '../documents/Section';
import { fieldError, notifyError, notifySuccess } from '../ui/errors';
import { useUnsavedGuard } from '../ui/useUnsavedGuard';
import { PhotoCropper } from './PhotoCropper';
import { BatchConfirmDialog, ValidityBadge } from './QualificationBits';
import { lastConfirmation, type QualificationListItem, type Welder } from './welderTypes';

const READ_ONLY = ['id', 'photo_path', 'photo_data', 'documents', 'created_at', 'updated_at'];

/** Caption of a welder field: the certificate's own wording where it has one. */
const LABELS: Record<string, string> = {
  name: 'qualification.fields.name', date_of_birth: 'qualification.fields.date_of_birth', place_of_birth: 'qualification.fields.place_of_birth',
  identification_document_number: 'qualification.fields.identification', welder_number: 'qualification.fields.welder_number',
  personnel_id: 'qualification.fields.personnel_id', employer_name: 'qualification.fields.employer', valid_from: 'qualification.fields.valid_from',
  valid_to: 'qualification.fields.valid_to',
};
const GROUPS: { title: string; fields: string[] }[] = [
  { title: 'ui.welders.personal', fields: ['name', 'welder_number', 'personnel_id', 'date_of_birth', 'place_of_birth', 'identification_document_number'] },
  { title: 'ui.welders.employment', fields: ['employer_name', 'department', 'position_title', 'site', 'location', 'project', 'contract_number', 'subcontractor_name', 'valid_from', 'valid_to'] },
];

function PhotoPanel({ welder, canEdit }: { welder: Welder; canEdit: boolean }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const [file, setFile] = useState<File | null>(null);
  const done = (w: Welder) => { client.setQueryData(['welder', w.id], w); void client.invalidateQueries({ queryKey: ['welders'] }); };
  const upload = useMutation({
    mutationFn: (blob: Blob) => api.upload<Welder>(`/api/welders/${welder.id}/photo`, blob, 'portrait.png'),
    onSuccess: (w) => { setFile(null); done(w); },
    onError: (e) => notifyError(e),
  });
  const remove = useMutation({ mutationFn: () => request(`/api/welders/${welder.id}/photo`), onSuccess: done, onError: (e) => notifyError(e) });
  return (
    <Stack gap={6} align="center" data-testid="photo-panel">
      {welder.photo_data
        ? <Image src={welder.photo_data} alt={welder.name} w={150} h={200} fit="cover" radius="sm" data-testid="welder-photo" />
        : <Paper withBorder w={150} h={200} style={{ display: 'flex', alignItems: 'center', justifyContent: 'center' }}><Text size="sm" c="dimmed">{t('qualification.fields.no_photo')}</Text></Paper>}
      {canEdit && (
        <Group gap={4}>
          <FileButton onChange={setFile} accept="image/png,image/jpeg,image/gif,image/bmp,image/tiff,image/webp">
            {(props) => <Button size="compact-xs" variant="default" {...props} data-testid="photo-upload">{t('ui.welders.photoUpload')}</Button>}
          </FileButton>
          {welder.photo_data && <Button size="compact-xs" variant="subtle" color="red" loading={remove.isPending} onClick={() => remove.mutate()} data-testid="photo-remove">{t('ui.welders.photoRemove')}</Button>}
        </Group>
      )}
      <PhotoCropper file={file} onCancel={() => setFile(null)} onDone={(blob) => upload.mutate(blob)} busy={upload.isPending} />
    </Stack>
  );
}

/** DELETE of a photo or document answers the welder as it is afterwards. */
function request(path: string) {
  return send<Welder>(path, { method: 'DELETE' });
}

function Documents({ welder, canEdit }: { welder: Welder; canEdit: boolean }) {
  const { t, i18n } = useTranslation();
  const client = useQueryClient();
  const done = (w: Welder) => client.setQueryData(['welder', w.id], w);
  const upload = useMutation({ mutationFn: (f: File) => api.upload<Welder>(`/api/welders/${welder.id}/documents`, f), onSuccess: done, onError: (e) => notifyError(e) });
  const remove = useMutation({ mutationFn: (doc: string) => request(`/api/welders/${welder.id}/documents/${doc}`), onSuccess: done, onError: (e) => notifyError(e) });
  async function download(id: string, name: string) {
    try {
      const { blob } = await requestBlob(`/api/welders/${welder.id}/documents/${id}`);
      saveBlob(blob, name);
    } catch (e) {
      notifyError(e);
    }
  }
  return (
    <Stack gap="xs">
      <Table withTableBorder>
        <Table.Tbody>
          {welder.documents.map((d) => (
            <Table.Tr key={d.id} data-testid="welder-document">
              <Table.Td><Anchor size="sm" onClick={() => void download(d.id, d.original_name)}>{d.original_name}</Anchor></Table.Td>
              <Table.Td><Text size="xs" c="dimmed">{d.size < 1024 ? `${d.size} B` : `${(d.size / 1024).toFixed(1)} KB`}</Text></Table.Td>
              <Table.Td><Text size="xs" c="dimmed">{new Date(d.uploaded_at).toLocaleString(i18n.language, { dateStyle: 'short', timeStyle: 'short' })}</Text></Table.Td>
              <Table.Td w={40}>{canEdit && <ActionIcon size="sm" variant="subtle" color="red" aria-label={t('ui.common.delete')} onClick={() => remove.mutate(d.id)}>✕</ActionIcon>}</Table.Td>
            </Table.Tr>
          ))}
          {welder.documents.length === 0 && <Table.Tr><Table.Td colSpan={4}><Text size="xs" c="dimmed">{t('ui.welders.noDocuments')}</Text></Table.Td></Table.Tr>}
        </Table.Tbody>
      </Table>
      {canEdit && (
        <Group>
          <FileButton onChange={(f) => f && upload.mutate(f)}>
            {(props) => <Button size="xs" variant="default" {...props} loading={upload.isPending} data-testid="document-upload">{t('ui.welders.documentUpload')}</Button>}
          </FileButton>
          <Text size="xs" c="dimmed">{t('ui.welders.documentHint')}</Text>
        </Group>
      )}
    </Stack>
  );
}

function Qualifications({ welderId }: { welderId: number }) {
  const { t } = useTranslation();
  const { can } = useAuth();
  const navigate = useNavigate();
  const [selected, setSelected] = useState<number[]>([]);
  const [confirming, setConfirming] = useState(false);
  const list = useQuery({ queryKey: ['qualifications', welderId], queryFn: () => api.get<QualificationListItem[]>(`/api/welders/${welderId}/qualifications`) });
  const rows = list.data ?? [];
  const toggle = (id: number, on: boolean) => setSelected((s) => (on ? [...s, id] : s.filter((x) => x !== id)));
  return (
    <Stack gap="xs" data-testid="welder-qualifications">
      <Group justify="space-between">
        <Group gap="xs">
          {can('qualifications.edit') && (
            <Button size="xs" variant="default" disabled={selected.length === 0} onClick={() => setConfirming(true)} data-testid="batch-confirm">
              {t('ui.qualifications.confirmSelected', { count: selected.length })}
            </Button>
          )}
        </Group>
        {can('qualifications.create') && <Button size="xs" onClick={() => navigate(`/welders/${welderId}/qualifications/new`)} data-testid="new-qualification">{t('ui.qualifications.new')}</Button>}
      </Group>
      <Table withTableBorder highlightOnHover verticalSpacing={4}>
        <Table.Thead>
          <Table.Tr>
            <Table.Th w={32}><Checkbox aria-label={t('ui.qualifications.selectAll')} checked={rows.length > 0 && selected.length === rows.length} onChange={(e) => setSelected(e.currentTarget.checked ? rows.map((r) => r.id) : [])} /></Table.Th>
            <Table.Th>{t('qualification.sections.designation')}</Table.Th>
            <Table.Th>{t('qualification.fields.certificate_number')}</Table.Th>
            <Table.Th>{t('qualification.fields.test_date')}</Table.Th>
            <Table.Th>{t('qualification.fields.valid_to')}</Table.Th>
            <Table.Th>{t('ui.qualifications.lastConfirmation')}</Table.Th>
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {rows.map((q) => (
            <Table.Tr key={q.id} data-testid="qualification-row">
              <Table.Td onClick={(e) => e.stopPropagation()}><Checkbox aria-label={q.designation ?? q.standard} checked={selected.includes(q.id)} onChange={(e) => toggle(q.id, e.currentTarget.checked)} data-testid="qualification-select" /></Table.Td>
              <Table.Td style={{ cursor: 'pointer' }} onClick={() => navigate(`/welders/${welderId}/qualifications/${q.id}`)}>
                <Text size="sm" fw={500}>{q.designation || q.standard}</Text>
                {q.designation_2 && <Text size="xs" c="dimmed">{q.designation_2}</Text>}
              </Table.Td>
              <Table.Td>{q.certificate_number}</Table.Td>
              <Table.Td>{q.test_date}</Table.Td>
              <Table.Td><Group gap={6} wrap="nowrap"><Text size="sm">{q.valid_to}</Text><ValidityBadge validTo={q.valid_to} /></Group></Table.Td>
              <Table.Td>{lastConfirmation(q.confirmations, q.test_date)}</Table.Td>
            </Table.Tr>
          ))}
          {list.isSuccess && rows.length === 0 && <Table.Tr><Table.Td colSpan={6}><Text size="xs" c="dimmed">{t('ui.qualifications.none')}</Text></Table.Td></Table.Tr>}
        </Table.Tbody>
      </Table>
      <BatchConfirmDialog ids={confirming ? selected : []} onClose={(ok) => { setConfirming(false); if (ok) setSelected([]); }} />
    </Stack>
  );
}

function PerformanceRecords({ welderId, kind }: { welderId: number; kind: 'wpq' | 'wopq' }) {
  const { t } = useTranslation();
  const { can } = useAuth();
  const navigate = useNavigate();
  const list = useQuery({
    queryKey: ['asme-perf', kind, welderId],
    queryFn: () => api.get<Paged<{ id: number; status: string; certificate_number: string | null; specification_base_metals: string | null; updated_at: string }>>(`/api/asme-${kind}`, { welder_id: welderId, page_size: 200 }),
  });
  return (
    <Stack gap={4} data-testid={`welder-${kind}`}>
      <Group justify="space-between">
        <Text fw={600} size="sm">{t(`asme_wpq.title.${kind}`)}</Text>
        {can('qualifications.create') && <Button size="compact-xs" variant="default" onClick={() => navigate(`/welders/${welderId}/${kind}/new`)} data-testid={`new-${kind}`}>{t('ui.asmeWpq.new')}</Button>}
      </Group>
      {(list.data?.items ?? []).map((r) => (
        <Group key={r.id} gap="xs" wrap="nowrap">
          <Anchor component={Link} to={`/welders/${welderId}/${kind}/${r.id}`} size="sm">{r.certificate_number || `#${r.id}`}</Anchor>
          <Text size="xs" c="dimmed" truncate>{r.specification_base_metals}</Text>
          <Badge size="xs" variant="light" color={r.status === 'active' ? 'green' : 'gray'} style={{ flexShrink: 0, overflow: 'visible' }}>{t(`ui.asmeWpq.status.${r.status}`, { defaultValue: r.status })}</Badge>
        </Group>
      ))}
      {list.isSuccess && list.data.items.length === 0 && <Text size="xs" c="dimmed">{t('ui.asmeWpq.none')}</Text>}
    </Stack>
  );
}

export default function WelderEditor() {
  const { id: idParam } = useParams();
  const isNew = idParam === 'new';
  const id = isNew ? null : Number(idParam);
  const { t } = useTranslation();
  const { can } = useAuth();
  const navigate = useNavigate();
  const client = useQueryClient();
  const draft = useRecordDraft(isNew ? { name: '', is_active: true } : null);
  const guard = useUnsavedGuard(draft.dirty);
  const [error, setError] = useState<unknown>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const record = useQuery({ queryKey: ['welder', id], queryFn: () => api.get<Welder>(`/api/welders/${id}`), enabled: id !== null });
  useEffect(() => {
    if (!record.data) return;
    // Photo and documents change through their own requests; they never make the form dirty.
    if (draft.original && !draft.dirty) draft.load(record.data as unknown as Record<string, unknown>);
    else if (!draft.original) draft.load(record.data as unknown as Record<string, unknown>);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [record.data]);
  const values = draft.values;
  const readOnly = isNew ? !can('welders.create') : !can('welders.edit');

  const save = useMutation({
    mutationFn: async () => {
      const body: Record<string, unknown> = {};
      for (const key of draft.changes) if (!READ_ONLY.includes(key)) body[key] = values[key] === '' && key !== 'name' ? null : values[key];
      return isNew ? api.post<Welder>('/api/welders', body) : api.put<Welder>(`/api/welders/${id}`, body);
    },
    onSuccess: (saved) => {
      setError(null);
      draft.load(saved as unknown as Record<string, unknown>);
      client.setQueryData(['welder', saved.id], saved);
      void client.invalidateQueries({ queryKey: ['welders'] });
      notifySuccess(t('ui.editor.saved'));
      if (isNew) { guard.release(); navigate(`/welders/${saved.id}`, { replace: true }); }
    },
    onError: (e) => { setError(e); notifyError(e, t('ui.editor.saveFailed')); },
  });
  const remove = useMutation({
    mutationFn: () => api.del(`/api/welders/${id}`),
    onSuccess: () => { void client.invalidateQueries({ queryKey: ['welders'] }); guard.release(); navigate('/welders'); },
    onError: (e) => notifyError(e),
  });
  useHotkeys([['mod+S', () => { if (!readOnly && draft.dirty) save.mutate(); }]], []);

  if (!isNew && !record.data) return record.isError ? <Alert color="red">{String(record.error)}</Alert> : null;
  const welder = record.data;
  const field = (name: string) => (
    <TextInput key={name} size="xs" label={t(LABELS[name] ?? `ui.welders.fields.${name}`)} value={textOf(values[name])} readOnly={readOnly}
      withAsterisk={name === 'name'} error={fieldError(error, name)} data-field={name} onChange={(e) => draft.set(name, e.currentTarget.value)} />
  );
  return (
    <Stack gap="md" maw={1280}>
      {guard.dialog}
      <Group justify="space-between" wrap="nowrap">
        <Group gap="sm" wrap="nowrap" style={{ minWidth: 0 }}>
          <Anchor component={Link} to="/welders" size="sm">← {t('ui.welders.title')}</Anchor>
          <Title order={3} lineClamp={1}>{textOf(values.name) || t('ui.welders.new')}</Title>
          {draft.dirty && <Badge color="orange" variant="light">{t('ui.editor.unsaved')}</Badge>}
        </Group>
        <Group gap="xs" wrap="nowrap">
          {!isNew && can('welders.delete') && <Button variant="subtle" color="red" size="xs" onClick={() => setConfirmDelete(true)}>{t('ui.common.delete')}</Button>}
          {!readOnly && <Button size="xs" onClick={() => save.mutate()} loading={save.isPending} disabled={!draft.dirty} data-testid="save">{t('ui.common.save')}</Button>}
        </Group>
      </Group>
      {readOnly && <Alert color="gray" py={6}>{t('ui.welders.readOnly')}</Alert>}
      <Group align="flex-start" wrap="nowrap" gap="md">
        <Stack gap="md" style={{ flex: 1, minWidth: 0 }}>
          {GROUPS.map((g) => <Section key={g.title} title={t(g.title)} cols={3}>{g.fields.map(field)}</Section>)}
          <Section title={t('common.remarks')} cols={0}>
            <Stack gap="xs">
              <Textarea size="xs" autosize minRows={2} value={textOf(values.remarks)} readOnly={readOnly} onChange={(e) => draft.set('remarks', e.currentTarget.value)} data-field="remarks" aria-label={t('common.remarks')} />
              <Switch label={t('ui.welders.isActive')} checked={values.is_active === true} disabled={readOnly} onChange={(e) => draft.set('is_active', e.currentTarget.checked)} data-field="is_active" />
            </Stack>
          </Section>
        </Stack>
        <Paper withBorder p="md" w={220}>
          {welder ? <PhotoPanel welder={welder} canEdit={can('welders.edit')} /> : <Text size="xs" c="dimmed">{t('ui.welders.saveFirst')}</Text>}
        </Paper>
      </Group>
      {welder && (
        <>
          <Section title={t('ui.qualifications.title')} cols={0}><Qualifications welderId={welder.id} /></Section>
          <SimpleGrid cols={2}>
            <Section title={t('ui.welders.documents')} cols={0}><Documents welder={welder} canEdit={can('welders.edit')} /></Section>
            <Section title="ASME IX" cols={0}>
              <Stack gap="md"><PerformanceRecords welderId={welder.id} kind="wpq" /><PerformanceRecords welderId={welder.id} kind="wopq" /></Stack>
            </Section>
          </SimpleGrid>
        </>
      )}
      <Modal opened={confirmDelete} onClose={() => setConfirmDelete(false)} title={t('ui.welders.deleteTitle')}>
        <Text size="sm">{t('ui.welders.deleteText', { name: textOf(values.name) })}</Text>
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={() => setConfirmDelete(false)}>{t('ui.common.cancel')}</Button>
          <Button color="red" loading={remove.isPending} onClick={() => remove.mutate()} data-testid="confirm-delete">{t('ui.common.delete')}</Button>
        </Group>
      </Modal>
    </Stack>
  );
}
