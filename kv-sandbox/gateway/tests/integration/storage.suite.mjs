import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { newUser } from './harness.mjs';

export function storageSuite(sb) {
  describe('storage', () => {
    it('uploads an avatar as a browser would and serves it from its public URL', async () => {
      const { client: c, id } = await newUser(sb, 'avatar');
      const path = `${id}/avatar_${Date.now()}.png`;
      const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 1, 2, 3]);
      const file = new Blob([bytes], { type: 'image/png' });
      const up = await c.storage.from('avatars').upload(path, file, { upsert: true, contentType: 'image/png' });
      assert.equal(up.error, null, up.error?.message);
      assert.equal((await c.storage.from('avatars').upload(path, file, { upsert: true })).error, null, 'overwrite allowed');
      const { data } = c.storage.from('avatars').getPublicUrl(path);
      const res = await fetch(data.publicUrl);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-type'), 'image/png');
      assert.deepEqual(new Uint8Array(await res.arrayBuffer()), bytes);
      const other = await newUser(sb, 'avatar-other');
      const foreign = await other.client.storage.from('avatars').upload(`${id}/planted.png`, file);
      assert.ok(foreign.error, 'no writes into another user\'s folder');
      const traversal = await c.storage.from('avatars').upload(`${id}/../../etc/x.png`, file);
      assert.ok(traversal.error, 'no path escapes the bucket');
    });

    it('keeps private buckets behind signed URLs that expire and name one object', async () => {
      const { client: c } = await newUser(sb, 'kyc');
      const master = (await c.from('master_accounts').select('id').single()).data;
      const path = `kyc/${master.id}/id_front_${Date.now()}.pdf`;
      const pdf = new Blob(['%PDF-1.4 test'], { type: 'application/pdf' });
      assert.equal((await c.storage.from('kyc-documents').upload(path, pdf, { upsert: true, contentType: 'application/pdf' })).error, null);
      const html = await c.storage.from('kyc-documents').upload(`kyc/${master.id}/x.html`, new Blob(['<b>'], { type: 'text/html' }));
      assert.ok(html.error, 'types outside the bucket\'s list are refused');
      const pub = await fetch(c.storage.from('kyc-documents').getPublicUrl(path).data.publicUrl);
      assert.notEqual(pub.status, 200, 'no public reads of a private bucket');
      const signed = await c.storage.from('kyc-documents').createSignedUrl(path, 300);
      assert.equal(signed.error, null, signed.error?.message);
      const got = await fetch(signed.data.signedUrl);
      assert.equal(got.status, 200);
      assert.equal(await got.text(), '%PDF-1.4 test');
      const tampered = signed.data.signedUrl.replace(/id_front_\d+\.pdf/, 'other.pdf');
      assert.notEqual((await fetch(tampered)).status, 200);

      const stranger = await newUser(sb, 'kyc-stranger');
      const denied = await stranger.client.storage.from('kyc-documents').createSignedUrl(path, 300);
      assert.ok(denied.error, 'another user cannot sign it');
    });

    it('signs support attachments in batch and refuses overwriting them', async () => {
      const { client: c } = await newUser(sb, 'support-files');
      const master = (await c.from('master_accounts').select('id').single()).data;
      const conv = (await c.from('support_conversations').insert({ master_account_id: master.id }).select('id').single()).data;
      const paths = [`support/${conv.id}/a1.txt`, `support/${conv.id}/a2.README`];
      for (const p of paths) assert.equal((await c.storage.from('support-attachments').upload(p, new Blob(['hi'], { type: 'text/plain' }), { upsert: false })).error, null);
      const again = await c.storage.from('support-attachments').upload(paths[0], new Blob(['x']), { upsert: false });
      assert.ok(again.error, 'overwrite refused');
      const batch = await c.storage.from('support-attachments').createSignedUrls([...paths, `support/${conv.id}/missing.txt`], 3600);
      assert.equal(batch.error, null);
      assert.equal(batch.data.length, 3);
      assert.ok(batch.data[0].signedUrl && batch.data[1].signedUrl);
      assert.equal(batch.data[2].signedUrl, null);
      assert.equal(await (await fetch(batch.data[1].signedUrl)).text(), 'hi');
      const removed = await c.storage.from('support-attachments').remove([paths[0]]);
      assert.equal(removed.data.length, 1);
    });
  });
}
